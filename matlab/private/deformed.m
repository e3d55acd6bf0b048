function d = deformed(cell, tilt)
  [base, ~] = undeformed(cell);
  d = change(tilt, base) > 1e-6;
end
