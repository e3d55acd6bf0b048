function v = positive_scalar(value, name, unit, who)
% A finite scalar > 0, or an error naming the argument.
  v = finite_scalar(value, name, unit, who);
  if ~(v > 0)
    fail(who, '%s must be a finite number > 0%s, got %s', name, unit, describe(value));
  end
end
