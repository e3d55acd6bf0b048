function tau = nv_relaxation_time(material, cell)
%NV_RELAXATION_TIME  Decay time of the slowest tilt mode without field, s.
%   tau = nv_relaxation_time(MATERIAL, CELL) is gamma1 d^2 / (K pi^2) with
%   fixed anchoring (K = K11 planar, K33 homeotropic), gamma1 / (K q^2) of
%   the critical mode q with weak anchoring.
%
%   See also NV_THRESHOLD.
  who = 'nv_relaxation_time';
  material = check_material(material, who);
  cell = check_cell(cell, who);
  % The library's (norvane_cell_scales), the one its relaxation paths read.
  scales = norvane_mex('cell_scales', cell_args(material, cell));
  tau = scales.relaxation_time;
end
