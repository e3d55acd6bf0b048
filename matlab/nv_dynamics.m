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
%     'integrator'  'auto' (default): 'adaptive' for every cell and drive
%                 (the library's rule, norvane_auto_integrator, as the Python
%                 layer chooses);
%                 'adaptive': steps
%                 chosen by a local error estimate with solver.rtol
%                 (lcd_dynamics_adaptive), so the result at an instant does
%                 not depend on how densely the instants sample the run;
%                 'step-doubling': the library's
%                 implicit steps between the instants, each split where a
%                 whole step and two half steps differ by more than
%                 solver.change_tolerance (lcd_dynamics)
%     'progress'  a function handle called after every accepted step (for
%                 step doubling: every interval it accepts without
%                 splitting it further, and every static solve but the last) as
%                 stop = progress(time, steps); a true result cancels the
%                 run, an error in it cancels the run and is raised when the
%                 library has returned
%
%   Ctrl-C stops a run of either integrator within about a tenth of a
%   second of computing, with the error 'norvane:interrupted'.
%
%   r has the fields of the Python package's DynamicsResult: t (M x 1, s),
%   voltages, ac, z and dz (N x 1, m), tilt, twist (rad), volt_ac, volt_dc
%   (V), flowx, flowy (m/s) as M x N (row c = instant c), ions (M x N x n,
%   C/m^3), surface (M x 2 x n, C/m^3), pass_counts (M x 1), hit_limit and
%   converged (M x 1 logical: whether the instant's solve reached the pass
%   limit), integrator, steps (accepted steps, intervals for step
%   doubling), status ('done'; 'step budget' (solver.max_steps, or the
%   library's work bound, see nv_solver) or 'cancelled', with the instants
%   from reached + 1 on not computed and holding their starting profiles;
%   'unconverged': done, but a static instant's solve, or some step accepted
%   at min_dt, did not converge) and reached (instants computed).
%   A warning 'norvane:convergence' names the instants that reached the pass
%   limit.
%
%   Example:
%     m = nv_preset('5CB'); c = nv_cell('planar', 5e-6);
%     r = nv_dynamics(m, c, nv_drive('switching', 3.0, 0.05, 0.05, 1e-3));
%     plot(r.t, r.tilt(:, (c.nodes + 1) / 2))
%
%   See also NV_EQUILIBRIUM, NV_DRIVE, NV_SOLVER.
  who = 'nv_dynamics';
  opts = parse_options(varargin, struct('start', [], 'solver', [], 'integrator', 'auto', ...
                                        'progress', []), who);
  material = check_material(material, who);
  cell = check_cell(cell, who);
  integrators = {'auto', 'adaptive', 'step-doubling'};
  if ~(ischar(opts.integrator) && any(strcmp(opts.integrator, integrators)))
    fail(who, 'integrator must be ''auto'', ''adaptive'' or ''step-doubling'', got %s', ...
         describe(opts.integrator));
  end
  r = run_dynamics(material, cell, drive, opts.start, opts.solver, opts.integrator, who, ...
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
  if any(strcmp(r.status, {'step budget', 'cancelled'}))
    warning('norvane:incomplete', ['nv_dynamics: the run stopped (%s) after %d of %d ' ...
            'instants; the others hold their starting profiles and pass count 0'], ...
            r.status, r.reached, numel(r.t));
  end
  r.material = material;
  r.cell = cell;
end
