function tau = relaxation_time_of(material, cell)
% See nv_relaxation_time (arguments already checked).
  if is_planar(cell)
    k = material.k11;
  else
    k = material.k33;
  end
  gamma1 = material.alpha(3) - material.alpha(2);
  if all(cell.anchoring == 0)
    tau = gamma1 * cell.thickness ^ 2 / (k * pi ^ 2);
    return;
  end
  q = lowest_mode(k, cell.anchoring, cell.thickness);
  tau = gamma1 / (k * q * q);
end
