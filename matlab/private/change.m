function c = change(a, b)
% Largest change at any node between two profiles, rad (Inf if not finite).
  d = abs(a(:) - b(:));
  if all(isfinite(d))
    c = max(d);
  else
    c = Inf;
  end
end
