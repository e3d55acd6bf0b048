function c = check_cell(c, who)
% The cell with its optional fields filled in (see nv_cell), checked.
  if ~(isstruct(c) && isscalar(c))
    fail(who, 'cell must be a struct (see nv_cell), got %s', describe(c));
  end
  refuse_unknown(c, {'thickness', 'nodes', 'anchoring', 'easy_tilt', 'wall_twist', 'ions'}, ...
                 'cell', who);
  if ~isfield(c, 'thickness')
    fail(who, 'cell.thickness is missing (m)');
  end
  c = fill_defaults(c, struct('nodes', 41, 'anchoring', [0 0], 'easy_tilt', [pi/2 pi/2], ...
                              'wall_twist', [0 0], 'ions', []));
  c.thickness = positive_scalar(c.thickness, 'cell.thickness', ' (m)', who);
  c.nodes = integer_scalar(c.nodes, 'cell.nodes', 2, who);
  c.anchoring = finite_vector(c.anchoring, 'cell.anchoring', 2, ' (J/m^2, z = 0 and z = d)', who);
  if any(c.anchoring < 0)
    fail(who, 'cell.anchoring must be >= 0 (J/m^2, 0 = fixed tilt), got %s', mat2str(c.anchoring));
  end
  c.easy_tilt = finite_vector(c.easy_tilt, 'cell.easy_tilt', 2, ' (rad, z = 0 and z = d)', who);
  c.wall_twist = finite_vector(c.wall_twist, 'cell.wall_twist', 2, ' (rad, z = 0 and z = d)', who);
  c.ions = check_ions(c.ions, who);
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
    out(k).density = finite_scalar(ion.density, [label '.density'], ' (C/m^3)', who);
    out(k).mobility = finite_scalar(ion.mobility, [label '.mobility'], ' (m^2/(V s))', who);
    out(k).diffusion = finite_scalar(ion.diffusion, [label '.diffusion'], ' (m^2/s)', who);
    out(k).charge = finite_scalar(ion.charge, [label '.charge'], '', who);
    out(k).surface = finite_vector(ion.surface, [label '.surface'], 2, ...
                                   ' (C/m^3, z = 0 and z = d)', who);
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
