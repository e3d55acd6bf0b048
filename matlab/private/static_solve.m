function r = static_solve(material, cell, voltage, tilt, twist, solver, extra)
% One static solve from the given profiles, through lcd_state or, when the
% cell needs more equations, lcd_dynamics.
  if needs_dynamics(material, cell)
    r = dynamics_static(material, cell, voltage, tilt, twist, solver, extra);
  else
    r = state_call(material, cell, voltage, tilt, 0.0, solver, extra);
  end
end

function r = dynamics_static(material, cell, voltage, tilt, twist, solver, extra)
  [~, twist0] = undeformed(cell);
  if isempty(twist)
    twist = twist0;
  end
  start = struct('tilt', tilt, 'twist', twist);
  if ~isempty(extra.flowx)
    start.flowx = extra.flowx;
  end
  drive = struct('times', 0, 'voltages', voltage, 'drive_x', extra.drive_x, ...
                 'drive_y', extra.drive_y);
  run = run_dynamics(material, cell, drive, start, solver, 'step-doubling', 'nv_equilibrium');
  r = snapshot(run, 1);
  if run.hit_limit(1)
    % The counter also reaches the limit when the last allowed pass met the
    % tolerance: one more allowed pass tells the two apart.
    more = solver;
    more.max_passes = max(4, solver.max_passes + 1);
    again = run_dynamics(material, cell, drive, start, more, 'step-doubling', 'nv_equilibrium');
    r.converged = again.pass_counts(1) == run.pass_counts(1);
  end
  r.method = 'direct';
  if cell.wall_twist(1) ~= cell.wall_twist(2)
    r.equation_names = {'tilt', 'twist'};
  else
    r.equation_names = {'tilt'};
  end
end
