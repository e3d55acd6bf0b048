function b = beyond(material, cell, tilt)
% How far (rad) the tilt goes outside the range between the easy tilt and the
% tilt the field pulls towards.
  [base, ~] = undeformed(cell);
  t = toward(material);
  low = min(base, t);
  high = max(base, t);
  excess = max(max(low - tilt(:), tilt(:) - high), 0.0);
  if all(isfinite(excess))
    b = max(excess);
  else
    b = Inf;
  end
end
