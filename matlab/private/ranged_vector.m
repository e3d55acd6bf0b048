function v = ranged_vector(value, name, count, unit, low, high, who)
% COUNT finite values in [low, high] as a row, or an error naming the argument.
  v = finite_vector(value, name, count, unit, who);
  bad = find(v < low | v > high, 1);
  if ~isempty(bad)
    fail(who, '%s must hold values in [%g, %g]%s, got %g at index %d', name, low, high, unit, ...
         v(bad), bad);
  end
end
