function v = nv_threshold(material, cell)
%NV_THRESHOLD  Freedericksz threshold of the discrete cell, V (rms).
%   v = nv_threshold(MATERIAL, CELL) is the threshold without pretilt: splay
%   (with the twist correction K11 + (K33 - 2 K22)(twist/pi)^2 for a twisted
%   cell) for a planar cell of positive anisotropy, bend for a homeotropic
%   cell of negative anisotropy, Inf when the field only holds the
%   undeformed state. With fixed anchoring, pi sqrt(K / (eps0 |delta eps|)),
%   independent of the thickness; weak anchoring lowers it, through the
%   critical mode q d = atan(W0/(K q)) + atan(Wd/(K q)) of the (N-1) d / N
%   that the nodes span.
%
%   See also NV_RELAXATION_TIME, NV_EQUILIBRIUM.
  who = 'nv_threshold';
  material = check_material(material, who);
  cell = check_cell(cell, who);
  % The library's (norvane_cell_scales), the one its equilibrium paths read.
  scales = norvane_mex('cell_scales', cell_args(material, cell));
  v = scales.threshold;
end
