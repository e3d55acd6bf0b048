function o = model_options(material, cell, solver, flow, flow_y)
% The options of the library's model handle for the material, the cell and
% the solver controls (names of the library's option list).
  o = struct('nodes', cell.nodes, 'thickness', cell.thickness, 'k11', material.k11, ...
             'k22', material.k22, 'k33', material.k33, 'eps_perp', material.eps_perp, ...
             'eps_delta', material.eps_delta, 'flexo', material.flexo, ...
             'tilt_anchoring', cell.anchoring, 'easy_tilt', cell.easy_tilt, ...
             'wall_twist', cell.wall_twist, 'azimuthal_anchoring', cell.azimuthal_anchoring, ...
             'flow', double(flow), 'flow_y', double(flow_y), 'species', numel(cell.ions), ...
             'max_passes', solver.max_passes, 'tolerance', solver.tolerance, ...
             'min_dt', solver.min_dt, 'rtol', solver.rtol, 'max_steps', solver.max_steps);
  for k = 1:5  % alpha6 follows from Parodi's relation in the library
    o.(sprintf('alpha%d', k)) = material.alpha(k);
  end
  o.pitch = 0;
  if ~isempty(material.pitch)
    o.pitch = material.pitch;
  end
  if ~isempty(cell.ions)
    o.ion_density = [cell.ions.density];
    o.ion_mobility = [cell.ions.mobility];
    o.ion_diffusion = [cell.ions.diffusion];
    o.ion_charge = [cell.ions.charge];
    o.ion_surface = [cell.ions.surface];
  end
end
