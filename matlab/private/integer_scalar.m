function v = integer_scalar(value, name, low, who)
% An integer-valued scalar in [low, 2^31 - 1], or an error naming the argument.
  high = 2147483647;
  ok = (isnumeric(value) || islogical(value)) && isscalar(value) && isreal(value);
  if ok
    v = double(value);
    ok = isfinite(v) && v == floor(v) && v >= low && v <= high;
  end
  if ~ok
    fail(who, '%s must be an integer in [%d, %d], got %s', name, low, high, describe(value));
  end
end
