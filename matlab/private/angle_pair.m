function v = angle_pair(value, name, unit, who)
% Two angles in radians; one beyond a full turn was meant in degrees.
  v = finite_vector(value, name, 2, unit, who);
  bad = find(abs(v) > 2 * pi, 1);
  if ~isempty(bad)
    fail(who, '%s(%d) = %g is beyond a full turn: angles are in radians (use deg2rad)', ...
         name, bad, v(bad));
  end
end
