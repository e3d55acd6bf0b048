function v = finite_scalar(value, name, unit, who)
% A finite real scalar, or an error naming the argument.
  if ~(isnumeric(value) || islogical(value)) || ~isscalar(value) || ~isreal(value) ...
      || ~isfinite(double(value))
    fail(who, '%s must be a finite number%s, got %s', name, unit, describe(value));
  end
  v = double(value);
end
