function b = nv_voltage_branch(material, cell, voltages, varargin)
%NV_VOLTAGE_BRANCH  The equilibrium branch in the voltage, through its turning points.
%   b = nv_voltage_branch(MATERIAL, CELL, VOLTAGES, ...) follows the
%   equilibrium of CELL (see nv_cell) of MATERIAL (see nv_preset) in the AC
%   (rms) voltage by pseudo-arclength continuation (the library's
%   norvane_trace_branch), from the field-free profile at 'v_start' to where
%   the curve reaches 'v_end', through every turning point, and returns every
%   state of the curve at each of VOLTAGES (V): one, or three inside the
%   hysteresis of a supertwisted cell, whose mid-plane tilt bends back into
%   an S. The part between two turning points is marked unstable (the sign
%   of the Jacobian's determinant counts the unstable modes modulo 2). Every
%   point and state is converged to 1e-10 (rad, V). The cell has no
%   flexoelectric coefficient and no mobile ions (they add a DC potential).
%
%   Options (NAME, VALUE):
%     'v_start'   V, where the branch starts (default 0)
%     'v_end'     V, where the trace ends (default the largest of VOLTAGES,
%                 or 5 V without any)
%     'pitch'     signed chiral pitch, m (default material.pitch; 0 or []:
%                 achiral); a pitch of the wall twist's sense has the sign of
%                 the twist
%     'progress'  a function handle called after every accepted point as
%                 stop = progress(voltage, points); a true result stops the
%                 trace, which keeps what it has; an error in it stops the
%                 trace and is raised when the library has returned
%
%   b has the fields of the Python package's VoltageBranch: voltages (P x 1,
%   V, in the order of the curve), arclength, tilt and twist (P x N, rad),
%   stable (P x 1 logical), segment (turning points passed: 0 the lower
%   branch, 1 the unstable one, 2 the upper), turning_voltages (T x 1, V),
%   turning_maximum (T x 1 logical), turning_tilt (T x N), switch_up and
%   switch_down (V: a rising sweep leaves the lower branch at switch_up, a
%   falling one leaves the upper branch at switch_down; NaN without an S),
%   hysteresis (switch_up - switch_down), asked (VOLTAGES as a column),
%   states (a cell per asked voltage of structs voltage, tilt, twist,
%   volt_ac, stable, segment, correction, in the order of the curve),
%   rising, falling and unstable (struct arrays, one per asked voltage: the
%   state a slow rising sweep is in, the first stable one along the curve;
%   that of a falling sweep, the last stable one; the unstable state between,
%   with an empty tilt where there is none), reached_end, returned (the
%   curve crossed 0 V away from v_end: an achiral cell twisted beyond half a
%   turn falls back to an unstable field-free state) and jacobians.
%
%   Example (a 240 degree supertwisted cell, d/p = 0.5):
%     m = nv_preset('5CB'); m.k11 = 6.4e-12; m.k22 = 3.2e-12; m.k33 = 12.8e-12;
%     c = nv_cell('twisted', 5e-6, 'twist', 240 * pi / 180, 'nodes', 61, ...
%                 'pretilt', 5 * pi / 180);
%     m.pitch = c.thickness * (c.nodes - 1) / c.nodes / 0.5;
%     b = nv_voltage_branch(m, c, linspace(1.0, 1.8, 17));
%     plot(b.voltages, b.tilt(:, 31) * 180 / pi)
%     printf('switch up %.4f V, down %.4f V\n', b.switch_up, b.switch_down)
%
%   See also NV_EQUILIBRIUM, NV_CELL, NV_PRESET.
  who = 'nv_voltage_branch';
  if nargin < 3
    voltages = [];
  end
  opts = parse_options(varargin, struct('v_start', 0, 'v_end', [], 'pitch', [], ...
                                        'progress', []), who);
  material = check_material(material, who);
  cell = check_cell(cell, who);
  L = limits();
  if ~((isnumeric(voltages) || islogical(voltages)) && isreal(voltages))
    fail(who, 'voltages must be numeric (V), got %s', describe(voltages));
  end
  asked = double(voltages(:));
  for k = 1:numel(asked)
    ranged(asked(k), sprintf('voltages(%d)', k), ' (V)', -L.MAX_VOLTAGE, L.MAX_VOLTAGE, ...
           false, who);
  end
  v_start = ranged(opts.v_start, 'v_start', ' (V)', -L.MAX_VOLTAGE, L.MAX_VOLTAGE, false, who);
  v_end = opts.v_end;
  if isempty(v_end)
    if isempty(asked)
      v_end = 5.0;
    else
      v_end = max(asked);
    end
  end
  v_end = ranged(v_end, 'v_end', ' (V)', -L.MAX_VOLTAGE, L.MAX_VOLTAGE, false, who);
  pitch = opts.pitch;
  if isempty(pitch)
    pitch = material.pitch;
  end
  if isempty(pitch)
    pitch = 0;
  end
  pitch = finite_scalar(pitch, 'pitch', ' (m)', who);
  if pitch ~= 0
    pitch = library_ranged(pitch, 'pitch', ' (m)', 'pitch', who);
  end
  if abs(material.flexo / eps0()) > 1e-6 || (~isempty(cell.ions) && cell.ions(1).density > 0)
    fail(who, ['the branch is traced for cells of the AC potential and the director ' ...
               'alone; a flexoelectric coefficient (%g C/m) or mobile ions add a DC ' ...
               'potential'], material.flexo);
  end
  if ~isempty(opts.progress) && ~isa(opts.progress, 'function_handle')
    fail(who, 'progress must be a function handle, stop = progress(voltage, points), got %s', ...
         describe(opts.progress));
  end
  % The options the Python package sets for a trace: the material, the
  % pitch and the cell's anchoring (the trace reads no solver controls).
  o = struct('nodes', cell.nodes, 'thickness', cell.thickness, 'k11', material.k11, ...
             'k22', material.k22, 'k33', material.k33, 'eps_perp', material.eps_perp, ...
             'eps_delta', material.eps_delta, 'flexo', material.flexo, 'pitch', pitch, ...
             'tilt_anchoring', cell.anchoring, 'easy_tilt', cell.easy_tilt, ...
             'wall_twist', cell.wall_twist, 'azimuthal_anchoring', cell.azimuthal_anchoring);
  for k = 1:5  % alpha6 follows from Parodi's relation in the library
    o.(sprintf('alpha%d', k)) = material.alpha(k);
  end
  a = struct('options', o, 'v_start', v_start, 'v_end', v_end, 'voltages', asked);
  if ~isempty(opts.progress)
    progress_guard('take');
    a.progress = @(v, points) progress_guard(opts.progress, v, points);
  end
  try
    out = norvane_mex('branch', a);
  catch err
    if strcmp(err.identifier, 'norvane:unconverged')
      error('norvane:convergence', '%s: the field-free start did not converge (%s)', who, ...
            err.message);
    end
    rethrow(err);
  end
  if ~isempty(opts.progress)
    failure = progress_guard('take');
    if ~isempty(failure)
      rethrow(failure);
    end
  end
  n = cell.nodes;
  b = struct();
  b.voltages = out.voltage;
  b.arclength = out.arclength;
  b.tilt = reshape(out.tilt, n, []).';
  b.twist = reshape(out.twist, n, []).';
  b.stable = out.stable ~= 0;
  b.segment = out.segment;
  b.turning_voltages = out.turn_voltage;
  b.turning_maximum = out.turn_maximum ~= 0;
  b.turning_tilt = reshape(out.turn_tilt, n, []).';
  b.switch_up = out.switch_up;
  b.switch_down = out.switch_down;
  b.hysteresis = out.switch_up - out.switch_down;
  b.asked = asked;
  b.states = repmat({[]}, numel(asked), 1);
  for k = 1:numel(out.state_voltage)
    rows = (k - 1) * n + (1:n);
    s = struct('voltage', out.state_voltage(k), 'tilt', out.state_tilt(rows), ...
               'twist', out.state_twist(rows), 'volt_ac', out.state_volt_ac(rows), ...
               'stable', out.state_stable(k) ~= 0, 'segment', out.state_segment(k), ...
               'correction', out.state_correction(k));
    at = out.state_index(k) + 1;
    b.states{at} = [b.states{at}, s];
  end
  none = struct('voltage', NaN, 'tilt', [], 'twist', [], 'volt_ac', [], 'stable', false, ...
                'segment', NaN, 'correction', NaN);
  b.rising = repmat(none, numel(asked), 1);
  b.falling = b.rising;
  b.unstable = b.rising;
  for k = 1:numel(asked)
    s = b.states{k};
    if isempty(s)
      continue;
    end
    stable = find([s.stable]);
    if isempty(stable)
      b.rising(k) = s(1);
      b.falling(k) = s(end);
    else
      b.rising(k) = s(stable(1));
      b.falling(k) = s(stable(end));
    end
    unstable = find(~[s.stable], 1);
    if ~isempty(unstable)
      b.unstable(k) = s(unstable);
    end
  end
  b.reached_end = out.reached_end ~= 0;
  b.returned = out.returned ~= 0;
  b.jacobians = out.jacobians;
  b.material = material;
  b.cell = cell;
end
