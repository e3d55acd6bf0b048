function [z, dz] = grid_z(cell)
% Node positions (a running sum of d/(N-1), as the library lays them) and
% control-volume widths (h/2 at the plates), m, as N x 1 columns.
  n = cell.nodes;
  h = cell.thickness / (n - 1);
  z = zeros(n, 1);
  for i = 2:n
    z(i) = z(i - 1) + h;
  end
  dz = repmat(h, n, 1);
  dz([1 n]) = 0.5 * h;
end
