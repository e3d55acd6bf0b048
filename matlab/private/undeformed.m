function [tilt, twist] = undeformed(cell)
% Field-free profiles, N x 1: straight lines between the easy tilts and the
% wall azimuths (on the fractions s = i/(N-1) the Python layer uses).
  s = unit_steps(cell.nodes);
  tilt = cell.easy_tilt(1) * (1 - s) + cell.easy_tilt(2) * s;
  twist = cell.wall_twist(1) * (1 - s) + cell.wall_twist(2) * s;
end
