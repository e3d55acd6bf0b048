function r = nv_equilibrium(material, cell, voltage, varargin)
%NV_EQUILIBRIUM  The director profile of a cell at a constant AC voltage.
%   r = nv_equilibrium(MATERIAL, CELL, VOLTAGE, ...) is the equilibrium of
%   CELL (see nv_cell) of MATERIAL (see nv_preset) at the AC (rms) VOLTAGE
%   (V) of the bottom electrode, on the branch connected to the field-free
%   cell.
%
%   Options (NAME, VALUE):
%     'method'   how the equilibrium is reached:
%                'continuation': static solves along a voltage ramp from 0 V
%                  (or from 'start' at 'start_voltage'), in steps of at most
%                  'step' V (0.025), each from the last; a step whose solve
%                  fails, jumps by more than 0.25 rad or bends the tilt
%                  outside the range between the easy tilt and the field
%                  direction is halved, down to 'min_step' (step/256); a ramp
%                  that cannot go on is finished by relaxation;
%                'relaxation': implicit time steps with the field switched on
%                  at t = 0, at instants that double in spacing, until the
%                  largest change over an interval is below
%                  'settle_tolerance' rad (1e-6) and falling, then a static
%                  polish;
%                'direct': one static solve from 'start';
%                'auto' (default): relaxation for a twisted cell within 10 %
%                  of its threshold or twisted beyond half a turn,
%                  continuation otherwise.
%     'start'    a previous result, or a tilt profile (N values, rad)
%     'start_voltage'  the voltage of 'start' (V)
%     'twist'    starting twist (N values, rad), cells solved through lcd_dynamics
%     'solver'   solver controls (see nv_solver)
%     'settle'   relaxation: the time to relax (s); default 30, 120, 480, ...
%                relaxation times until the cell settles
%     'dt'       > 0: the profile after dt seconds from 'start' instead of the
%                equilibrium (cells solved by lcd_state only)
%     'flowx', 'drive_x', 'drive_y'  starting vx (m/s), pressure gradients (Pa/m)
%     'field'    [E_x E_y], a uniform in-plane AC (rms) field held at the
%                voltage (V/m, default [0 0]); a continuation raises it from
%                0 with the voltage, unless 'start' is given (a state under
%                this field)
%
%   Untwisted cells without flexoelectric coefficient and mobile ions are
%   solved by lcd_state (AC potential and tilt), the others by lcd_dynamics.
%   The paths are the library's (norvane_equilibrium), the ones the Python
%   package follows: both get the same numbers, bit for bit.
%
%   A chiral material (material.pitch), azimuthal anchoring, in-plane
%   electrodes (nv_cell('ips', ...): the voltage across the gap is the field
%   V / gap along x) or an in-plane field are solved through the library's
%   model handle, by the same paths written over its static solve and its
%   run, as the Python package writes them (same solves, the same numbers
%   bit for bit): 'direct' one static solve; 'continuation' the ramp above
%   (a step halved when its solve fails or it jumps by more than 0.25 rad,
%   the next doubled when it changes the profile by less than 0.02 rad,
%   finished by relaxation where it stalls); 'relaxation' one run of the
%   adaptive integrator to 10^4 relaxation times (or 'settle' s) at
%   instants doubling in spacing, polished by a static solve; 'auto'
%   relaxation for a twisted cell, continuation otherwise ('direct' for a
%   'start' without 'start_voltage'). 'dt' is refused for these cells. A
%   supertwisted cell whose curve bends back into an S is followed through
%   its turning points by nv_voltage_branch.
%
%   r has the fields of the Python package's EquilibriumResult: voltage,
%   z, dz (N x 1, m), tilt, twist (rad), volt_ac, volt_dc (V), flowx, flowy
%   (m/s) as N x 1, ions (N x n, C/m^3), equation_names, residual_history and
%   correction_history (per equation, the norms of every Newton step;
%   lcd_state only), passes, converged ([] when not known), method, solves,
%   last_corrections, stalled_at, settle_time. A result that did not
%   converge warns ('norvane:convergence').
%
%   Example:
%     m = nv_preset('5CB');
%     c = nv_cell('planar', 5e-6, 'nodes', 41);
%     r = nv_equilibrium(m, c, 2.0);
%     plot(r.z * 1e6, r.tilt * 180 / pi)
%
%   See also NV_DYNAMICS, NV_VOLTAGE_BRANCH, NV_THRESHOLD, NV_PRESET, NV_CELL, NV_SOLVER.
  who = 'nv_equilibrium';
  opts = parse_options(varargin, struct('method', 'auto', 'start', [], 'start_voltage', [], ...
      'twist', [], 'solver', [], 'step', 0.025, 'min_step', [], 'settle', [], ...
      'settle_tolerance', 1e-6, 'dt', 0, 'flowx', [], 'drive_x', 0, 'drive_y', 0, ...
      'field', [0 0]), who);
  material = check_material(material, who);
  cell = check_cell(cell, who);
  L = limits();
  voltage = ranged(voltage, 'voltage', ' (V)', -L.MAX_VOLTAGE, L.MAX_VOLTAGE, false, who);
  dt = finite_scalar(opts.dt, 'dt', ' (s)', who);
  solver = check_solver(opts.solver, dt > 0, who);
  methods = {'auto', 'continuation', 'relaxation', 'direct'};
  method = opts.method;
  if ~(ischar(method) && any(strcmp(method, methods)))
    fail(who, 'method must be one of %s, got %s', strjoin(methods, ', '), describe(method));
  end
  n = cell.nodes;
  start = opts.start;
  start_voltage = opts.start_voltage;
  twist = opts.twist;
  if isstruct(start)
    % A previous result carries its voltage and its twist.
    if isempty(start_voltage)
      if isfield(start, 'voltage')
        start_voltage = start.voltage;
      else
        start_voltage = start.voltages(end);
      end
    end
    if isempty(twist)
      twist = last_profile(start.twist);
    end
    start = last_profile(start.tilt);
  end
  if ~isempty(start_voltage)
    start_voltage = ranged(start_voltage, 'start_voltage', ' (V)', -L.MAX_VOLTAGE, ...
                           L.MAX_VOLTAGE, false, who);
  end
  [tilt, ~] = undeformed(cell);
  if ~isempty(start)
    tilt = finite_vector(start, 'start', n, ' (rad, one per node)', who)';
  end
  if ~isempty(twist)
    twist = finite_vector(twist, 'twist', n, ' (rad, one per node)', who)';
  end
  extra = struct('flowx', [], 'drive_x', finite_scalar(opts.drive_x, 'drive_x', ' (Pa/m)', who), ...
                 'drive_y', finite_scalar(opts.drive_y, 'drive_y', ' (Pa/m)', who));
  if ~isempty(opts.flowx)
    extra.flowx = finite_vector(opts.flowx, 'flowx', n, ' (m/s, one per node)', who)';
  end
  field = opts.field;
  if ~(isnumeric(field) && isreal(field) && numel(field) == 2)
    fail(who, 'field must hold 2 values [E_x E_y] (V/m), got %s', describe(field));
  end
  field = double(field(:)');
  field = [library_ranged(field(1), 'field(1)', ' (V/m)', 'field_x', who), ...
           library_ranged(field(2), 'field(2)', ' (V/m)', 'field_y', who)];
  handle = needs_model(material, cell, field(1), field(2));
  if handle && dt > 0
    fail(who, ['dt > 0: a timed step is not available for a chiral, azimuthally anchored ' ...
               'or in-plane driven cell; use nv_dynamics with a drive']);
  end
  if dt > 0
    if needs_dynamics(material, cell)
      fail(who, ['dt > 0: a timed step is available for cells without twist, flexoelectric ' ...
                 'coefficient and mobile ions; use nv_dynamics with a drive for this cell']);
    end
    r = state_call(material, cell, voltage, tilt, dt, solver, extra);
    r = finish(r, material, cell);
    return;
  end
  step = positive_scalar(opts.step, 'step', ' (V)', who);
  if isempty(opts.min_step)
    min_step = step / 256.0;
  else
    min_step = positive_scalar(opts.min_step, 'min_step', ' (V)', who);
  end
  settle = opts.settle;
  if ~isempty(settle)
    settle = positive_scalar(settle, 'settle', ' (s)', who);
  end
  settle_tolerance = positive_scalar(opts.settle_tolerance, 'settle_tolerance', ' (rad)', who);
  if handle
    % The library's paths on the model handle (norvane_model_equilibrium), the
    % call the Python package makes.
    if isempty(twist)
      [~, twist] = undeformed(cell);
    end
    [r, out] = model_equilibrium(material, cell, voltage, method, tilt, twist, ~isempty(start), ...
                                 start_voltage, step, min_step, settle, settle_tolerance, ...
                                 solver, extra, field);
    warn_path(r, out, voltage, solver, settle_tolerance);
    r = finish(r, material, cell);
    return;
  end

  % The path (continuation, relaxation, direct, the auto choice) is the
  % library's, norvane_equilibrium; what it reports drives the warnings.
  a = cell_args(material, cell);
  a.voltage = voltage;
  a.method = method;
  a.start_given = ~isempty(start);
  if ~isempty(start_voltage)
    a.start_voltage = start_voltage;
  end
  a.step = step;
  a.min_step = min_step;
  if ~isempty(settle)
    a.settle = settle;
  end
  a.settle_tolerance = settle_tolerance;
  a.drive_x = extra.drive_x;
  a.drive_y = extra.drive_y;
  a.tilt = tilt;
  if isempty(twist)
    [~, twist] = undeformed(cell);
  end
  a.twist = twist;
  if ~isempty(extra.flowx)
    a.flowx = extra.flowx;
  end
  for name = {'max_passes', 'tolerance', 'min_dt', 'change_tolerance', 'weight'}
    a.(name{1}) = solver.(name{1});
  end
  out = norvane_mex('equilibrium', a);
  r = path_result(out, voltage, cell);
  warn_path(r, out, voltage, solver, settle_tolerance);
  r = finish(r, material, cell);
end

function r = path_result(out, voltage, cell)
% The result struct of what norvane_equilibrium returned.
  if strcmp(out.source, 'state')
    [z, dz] = grid_z(cell);
    residual = {strip(out.residual_history(:, 1)), strip(out.residual_history(:, 2))};
    correction = {strip(out.correction_history(:, 1)), strip(out.correction_history(:, 2))};
    equations = {'volt_ac', 'tilt'};
  else
    [z, dz] = grid_z(cell);
    residual = {};
    correction = {};
    equations = {};
    if strcmp(out.source, 'dynamics')
      equations = {'tilt'};
      if cell.wall_twist(1) ~= cell.wall_twist(2)
        equations = {'tilt', 'twist'};
      end
    end
  end
  r = result_struct(voltage, z, dz, out.tilt, out.twist, out.volt_ac, out.volt_dc, out.flowx, ...
                    out.flowy, out.ions, equations, residual, correction, out.passes, ...
                    out.converged, out.method);
  r.solves = out.solves;
  r.last_corrections = out.last_corrections;
  r.stalled_at = out.stalled_at;
  r.settle_time = out.settle_time;
end

function v = strip(column)
  v = column(~isnan(column));
end

function warn_path(r, out, voltage, solver, tolerance)
% The warnings of a path that did not converge.
  if isempty(r.converged) || r.converged
    return;
  end
  switch r.method
    case 'direct'
      warning('norvane:convergence', ['nv_equilibrium: at %g V (direct) the static solve ' ...
              'stopped after %d passes without meeting tolerance %g; raise solver.max_passes, ' ...
              'start from a nearer profile, or use method continuation or relaxation'], ...
              voltage, r.passes, solver.tolerance);
    case 'continuation'
      warning('norvane:convergence', ['nv_equilibrium: at %g V (continuation) the static ' ...
              'solve stopped after %d passes without meeting tolerance %g'], voltage, ...
              r.passes, solver.tolerance);
    case 'continuation+relaxation'
      warning('norvane:convergence', ['nv_equilibrium: at %g V (continuation) the ramp ' ...
              'stalled at %.6g V, and the relaxation from there did not settle within %.3g s'], ...
              voltage, r.stalled_at, r.settle_time);
    otherwise
      warning('norvane:convergence', ['nv_equilibrium: at %g V (relaxation) after %.3g s the ' ...
              'largest change of the profile over the last interval is %.3g rad, not below ' ...
              'settle_tolerance = %g and falling; raise settle or solver.max_passes'], ...
              voltage, out.relaxed_until, out.last_change, tolerance);
  end
end

function p = last_profile(p)
% The profile of a result: itself (N x 1) or its last instant (M x N).
  if ~isvector(p)
    p = p(end, :);
  end
  p = p(:);
end

function r = finish(r, material, cell)
  r.material = material;
  r.cell = cell;
  if ~all(isfinite([r.tilt(:); r.twist(:); r.volt_ac(:)]))
    r.converged = false;
    warning('norvane:convergence', ['nv_equilibrium: at %g V (%s) the library returned ' ...
            'non-finite values (NaN or Inf) in the profiles; check the constants for values ' ...
            'far outside a cell''s range'], r.voltage, r.method);
  end
end
