function c = check_cell(c, who)
% The cell with its optional fields filled in (see nv_cell), checked.
  if ~(isstruct(c) && isscalar(c))
    fail(who, 'cell must be a struct (see nv_cell), got %s', describe(c));
  end
  refuse_unknown(c, {'thickness', 'nodes', 'anchoring', 'easy_tilt', 'wall_twist', 'ions', ...
                     'azimuthal_anchoring', 'electrode_gap'}, 'cell', who);
  if ~isfield(c, 'thickness')
    fail(who, 'cell.thickness is missing (m)');
  end
  c = fill_defaults(c, struct('nodes', 41, 'anchoring', [0 0], 'easy_tilt', [pi/2 pi/2], ...
                              'wall_twist', [0 0], 'ions', [], 'azimuthal_anchoring', [0 0], ...
                              'electrode_gap', []));
  L = limits();
  positive_scalar(c.thickness, 'cell.thickness', ' (m)', who);
  c.thickness = ranged(c.thickness, 'cell.thickness', ' (m)', 0, L.MAX_THICKNESS, true, who);
  c.nodes = integer_scalar(c.nodes, 'cell.nodes', 2, who);
  c.anchoring = finite_vector(c.anchoring, 'cell.anchoring', 2, ' (J/m^2, z = 0 and z = d)', who);
  if any(c.anchoring < 0)
    fail(who, 'cell.anchoring must be >= 0 (J/m^2, 0 = fixed tilt), got %s', mat2str(c.anchoring));
  end
  c.anchoring = ranged_vector(c.anchoring, 'cell.anchoring', 2, ' (J/m^2, z = 0 and z = d)', ...
                              0, L.MAX_ANCHORING, who);
  c.easy_tilt = angle_pair(c.easy_tilt, 'cell.easy_tilt', ' (rad, z = 0 and z = d)', who);
  c.wall_twist = angle_pair(c.wall_twist, 'cell.wall_twist', ' (rad, z = 0 and z = d)', who);
  c.ions = check_ions(c.ions, who);
  % Azimuthal anchoring (J/m^2; 0: the azimuth fixed at the wall twist, the
  % easy azimuth) and in-plane electrodes (the gap, m; empty: none), within
  % the library's bounds.
  w = finite_vector(c.azimuthal_anchoring, 'cell.azimuthal_anchoring', 2, ' (J/m^2)', who);
  for k = 1:2
    w(k) = library_ranged(w(k), sprintf('cell.azimuthal_anchoring(%d)', k), ' (J/m^2)', ...
                          'azimuthal_anchoring', who);
  end
  c.azimuthal_anchoring = reshape(w, 1, 2);
  if ~isempty(c.electrode_gap)
    positive_scalar(c.electrode_gap, 'cell.electrode_gap', ' (m)', who);
    c.electrode_gap = ranged(c.electrode_gap, 'cell.electrode_gap', ' (m)', 0, ...
                             L.MAX_THICKNESS, true, who);
  end
end

function ions = check_ions(ions, who)
  template = struct('density', {}, 'mobility', {}, 'diffusion', {}, 'charge', {}, 'surface', {});
  if isempty(ions)
    ions = template;
    return;
  end
  if ~isstruct(ions)
    fail(who, 'cell.ions must be a struct array (density, mobility, diffusion, charge, surface), got %s', ...
         describe(ions));
  end
  refuse_unknown(ions, fieldnames(template)', 'cell.ions', who);
  out = template;
  for k = 1:numel(ions)
    label = sprintf('cell.ions(%d)', k);
    ion = fill_defaults(ions(k), struct('surface', [0 0]));
    for name = {'density', 'mobility', 'diffusion', 'charge'}
      if ~isfield(ion, name{1}) || isempty(ion.(name{1}))
        fail(who, '%s.%s is missing', label, name{1});
      end
    end
    if isempty(ion.surface)
      ion.surface = [0 0];
    end
    L = limits();
    out(k).density = ranged(ion.density, [label '.density'], ' (C/m^3)', 0, ...
                            L.MAX_CHARGE_DENSITY, false, who);
    out(k).mobility = ranged(ion.mobility, [label '.mobility'], ' (m^2/(V s))', 0, ...
                             L.MAX_MOBILITY, false, who);
    out(k).diffusion = ranged(ion.diffusion, [label '.diffusion'], ' (m^2/s)', 0, ...
                              L.MAX_DIFFUSION, false, who);
    out(k).charge = ranged(ion.charge, [label '.charge'], ' (charge number)', ...
                           -L.MAX_CHARGE_NUMBER, L.MAX_CHARGE_NUMBER, false, who);
    out(k).surface = ranged_vector(ion.surface, [label '.surface'], 2, ...
                                   ' (C/m^3, z = 0 and z = d)', 0, L.MAX_CHARGE_DENSITY, who);
    if out(k).density > 0 && ~(out(k).diffusion > 0)
      fail(who, '%s.diffusion must be > 0 (m^2/s) for a species with density > 0, got %g', ...
           label, out(k).diffusion);
    end
    if out(k).density > 0 && out(k).charge == 0
      fail(who, '%s.charge must be a non-zero charge number for a species with density > 0, got 0', ...
           label);
    end
  end
  ions = out;
end
