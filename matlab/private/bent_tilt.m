function tilt = bent_tilt(cell, to, amplitude)
% A start that has left the undeformed state: the easy-tilt line bent by
% AMPLITUDE rad (default 0.6) at mid-plane, towards the tilt TO.
  if nargin < 3
    amplitude = 0.6;
  end
  [base, ~] = undeformed(cell);
  s = unit_steps(cell.nodes);
  if to < mean(base)
    direction = -1.0;
  else
    direction = 1.0;
  end
  tilt = base + direction * amplitude * sin(pi * s);
end
