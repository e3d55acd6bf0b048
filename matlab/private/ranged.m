function v = ranged(value, name, unit, low, high, low_open, who)
% A finite scalar in [low, high] ((low, high] when LOW_OPEN), or an error
% naming the argument. The bounds keep the library's arithmetic finite.
  v = finite_scalar(value, name, unit, who);
  if (low_open && ~(v > low)) || (~low_open && v < low) || v > high
    fail(who, '%s must be in %s%g, %g]%s, got %s', name, bracket(low_open), low, high, ...
         unit, describe(value));
  end
end

function b = bracket(open)
  if open
    b = '(';
  else
    b = '[';
  end
end
