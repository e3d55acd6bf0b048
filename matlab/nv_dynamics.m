function r = nv_dynamics(material, cell, drive, varargin)
%NV_DYNAMICS  Every field of the cell over the instants of a drive.
%   r = nv_dynamics(MATERIAL, CELL, DRIVE, ...) solves the tilt, twist,
%   backflow along x and y, AC and DC potentials and mobile ions of CELL
%   (see nv_cell) of MATERIAL (see nv_preset) at the instants of DRIVE (see
%   nv_drive). Instant 1, and any instant that does not advance, is a
%   static solve; every later instant advances from the one before.
%
%   Options (NAME, VALUE):
%     'start'     the starting profiles of the static instants: a previous
%                 result (its last instant), or a struct with any of tilt,
%                 twist, volt_ac, volt_dc, flowx, flowy, each N values (for
%                 every instant) or M x N (instants x nodes). Default: the
%                 undeformed cell.
%     'solver'    solver controls (see nv_solver)
%     'stepping'  'doubling' (default): implicit steps between the instants,
%                 split by step doubling (lcd_dynamics); 'adaptive': steps
%                 chosen by error control with solver.change_tolerance as the
%                 relative tolerance (lcd_dynamics_adaptive, when the library
%                 has it)
%     'progress'  adaptive stepping: a function handle called after every
%                 accepted step as stop = progress(time, steps); a true result
%                 cancels the run (status 3), an error in it cancels the run
%                 and is raised when the library has returned
%
%   r has the fields of the Python package's DynamicsResult: t (M x 1, s),
%   voltages, ac, z and dz (N x 1, m), tilt, twist (rad), volt_ac, volt_dc
%   (V), flowx, flowy (m/s) as M x N (row c = instant c), ions (M x N x n,
%   C/m^3), surface (M x 2 x n, C/m^3), pass_counts (M x 1), hit_limit and
%   converged (M x 1 logical: whether the instant's solve reached the pass
%   limit), stepping, status (adaptive stepping: 0 done, 2 step budget
%   exhausted, 3 cancelled, 4 done with a step that did not converge at
%   min_dt). A warning 'norvane:convergence' names the instants that
%   reached the pass limit.
%
%   Example:
%     m = nv_preset('5CB'); c = nv_cell('planar', 5e-6);
%     r = nv_dynamics(m, c, nv_drive('switching', 3.0, 0.05, 0.05, 1e-3));
%     plot(r.t, r.tilt(:, (c.nodes + 1) / 2))
%
%   See also NV_EQUILIBRIUM, NV_DRIVE, NV_SOLVER.
  who = 'nv_dynamics';
  opts = parse_options(varargin, struct('start', [], 'solver', [], 'stepping', 'doubling', ...
                                        'progress', []), who);
  material = check_material(material, who);
  cell = check_cell(cell, who);
  if ~(ischar(opts.stepping) && any(strcmp(opts.stepping, {'doubling', 'adaptive'})))
    fail(who, 'stepping must be ''doubling'' or ''adaptive'', got %s', describe(opts.stepping));
  end
  r = run_dynamics(material, cell, drive, opts.start, opts.solver, opts.stepping, who, ...
                   opts.progress);
  hit = find(r.hit_limit);
  if ~isempty(hit)
    listed = strjoin(arrayfun(@(c) sprintf('%d (t = %.4g s, %.4g V)', c, r.t(c), r.voltages(c)), ...
                              hit(1:min(5, end))', 'UniformOutput', false), ', ');
    warning('norvane:convergence', ['nv_dynamics: %d of %d instants reached the pass limit ' ...
            'and may not have converged: instant %s; raise solver.max_passes (above 3 for ' ...
            'the count to tell), or report instants more densely where the drive changes'], ...
            numel(hit), numel(r.t), listed);
  end
  if r.status == 2 || r.status == 3
    warning('norvane:incomplete', ['nv_dynamics: the run stopped early (%s); instants not ' ...
            'reached hold their starting profiles and pass count 0'], ...
            ifelse(r.status == 2, 'step budget exhausted', 'cancelled'));
  end
  r.material = material;
  r.cell = cell;
end

function s = ifelse(c, a, b)
  if c
    s = a;
  else
    s = b;
  end
end
