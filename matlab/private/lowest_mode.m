function q = lowest_mode(k, anchoring, thickness)
% Wavenumber of the slowest tilt mode of a layer with tilt anchoring
% strengths ANCHORING (0 = fixed): the smallest root of
% q d = atan(W0/(K q)) + atan(Wd/(K q)), pi/d with both plates fixed.
  f = @(q) q * thickness - phase(k, anchoring(1), q) - phase(k, anchoring(2), q);
  lo = 1e-12 / thickness;
  hi = pi / thickness;
  if f(hi) <= 0
    q = hi;
    return;
  end
  for it = 1:200
    mid = 0.5 * (lo + hi);
    if f(mid) > 0
      hi = mid;
    else
      lo = mid;
    end
  end
  q = 0.5 * (lo + hi);
end

function p = phase(k, w, q)
  if w == 0
    p = 0.5 * pi;
  else
    p = atan(w / (k * q));
  end
end
