function v = threshold_of(material, cell)
% See nv_threshold (arguments already checked).
  planar = is_planar(cell);
  if ~((material.eps_delta > 0 && planar) || (material.eps_delta < 0 && ~planar))
    v = Inf;
    return;
  end
  if planar
    phi = (cell.wall_twist(2) - cell.wall_twist(1)) / pi;
    k = material.k11 + (material.k33 - 2.0 * material.k22) * phi * phi;
  else
    k = material.k33;
  end
  n = cell.nodes;
  d = cell.thickness * (n - 1) / n;
  if all(cell.anchoring == 0)
    v = pi * sqrt(k / (eps0() * abs(material.eps_delta)));
    return;
  end
  q = lowest_mode(k, cell.anchoring, d);
  v = q * d * sqrt(k / (eps0() * abs(material.eps_delta)));
end
