function v = library_ranged(value, name, unit, option, who)
% A finite value within the bounds of the library's option OPTION (its own
% list, norvane_option_number: one table of bounds for every host), or an
% error naming the argument, the unit and the value.
  info = norvane_mex('option', option);
  v = finite_scalar(value, name, unit, who);
  low_bad = (info.lower_open && ~(v > info.lower)) || (~info.lower_open && v < info.lower);
  high_bad = (info.upper_open && ~(v < info.upper)) || (~info.upper_open && v > info.upper);
  if low_bad || high_bad
    fail(who, '%s must be in %s%g, %g%s%s, got %s', name, pick(info.lower_open, '(', '['), ...
         info.lower, info.upper, pick(info.upper_open, ')', ']'), unit, describe(value));
  end
end

function s = pick(open, a, b)
  if open
    s = a;
  else
    s = b;
  end
end
