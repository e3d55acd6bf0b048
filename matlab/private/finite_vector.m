function v = finite_vector(value, name, count, unit, who)
% COUNT finite real values as a row, or an error naming the argument.
  if ~(isnumeric(value) || islogical(value)) || ~isreal(value)
    fail(who, '%s must hold %d finite numbers%s, got %s', name, count, unit, describe(value));
  end
  if numel(value) ~= count
    fail(who, '%s must hold %d values%s, got %d', name, count, unit, numel(value));
  end
  v = reshape(double(value), 1, []);
  bad = find(~isfinite(v), 1);
  if ~isempty(bad)
    fail(who, '%s must hold finite values%s, got %g at index %d', name, unit, v(bad), bad);
  end
end
