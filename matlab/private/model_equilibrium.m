function [r, out] = model_equilibrium(material, cell, voltage, method, tilt, twist, start_given, ...
                                       start_voltage, step, min_step, settle, ...
                                       settle_tolerance, solver, extra, field, who)
% The equilibrium through the library's model handle (a chiral pitch,
% azimuthal anchoring, in-plane electrodes or an in-plane field), by the
% paths the Python package writes over the handle's static solve and run, in
% the same order of solves and with the same arithmetic, so both hosts get
% the same numbers bit for bit:
%   direct: one static solve from the start;
%   continuation: static solves along a ramp s = 0 .. 1 of the voltage from
%     start_voltage (0 V) and of the in-plane field from none (the full field
%     when a start is given), a step of s at most 'step' V in the voltage or
%     in the drop of the field over the thickness, each from the one before;
%     a step whose solve does not converge or whose profile jumps by more than
%     0.25 rad is halved down to min_step, one that changes the profile by
%     less than 0.02 rad doubles the next; a stalled ramp is finished by
%     relaxation;
%   relaxation: one run (the adaptive integrator) with the voltage switched on
%     at t = 0, reported at tau/1000 * 2^k up to 10^4 tau (or settle s), tau
%     the slowest elastic decay gamma1 d^2 / (pi^2 min(K)); settled when the
%     largest change over the last interval is below settle_tolerance, then
%     polished by a static solve that converges within 1e-4 rad;
%   auto: direct for a start without its voltage, relaxation for a twisted
%     cell, continuation otherwise.
% out carries what the warnings read (relaxed_until, last_change).
  start = struct('tilt', tilt, 'twist', twist);
  if ~isempty(extra.flowx)
    start.flowx = extra.flowx;
  end
  v0 = 0.0;
  if ~isempty(start_voltage)
    v0 = start_voltage;
  end
  twisted = cell.wall_twist(1) ~= cell.wall_twist(2);
  if strcmp(method, 'auto')
    if start_given && isempty(start_voltage)
      method = 'direct';
    elseif twisted
      method = 'relaxation';
    else
      method = 'continuation';
    end
  end
  dx = extra.drive_x;
  dy = extra.drive_y;
  out = struct('relaxed_until', NaN, 'last_change', NaN);
  stalled_at = [];
  settle_time = [];
  switch method
    case 'direct'
      [state, passes, converged] = static_solve(material, cell, solver, voltage, start, dx, dy, ...
                                                field);
      solves = 1;
    case 'relaxation'
      [state, passes, converged, out] = relax(material, cell, solver, voltage, start, v0, ...
                                              settle, settle_tolerance, dx, dy, field, who);
      solves = out.solves;
      settle_time = out.settle_time;
    otherwise
      % The ramp parameter s runs from 0 to 1: the voltage v0 + s (voltage - v0)
      % and the in-plane field base + s (field - base).
      base = [0 0];
      if start_given
        base = field;
      end
      span = max(abs(voltage - v0), hypot(field(1) - base(1), field(2) - base(2)) * cell.thickness);
      [state, passes, converged] = static_solve(material, cell, solver, v0, start, dx, dy, ...
                                                ramp_field(0.0, base, field));
      solves = 1;
      at = 0.0;
      if span > 0
        size_s = step / span;
      else
        size_s = 1.0;
      end
      stalled = ~converged;
      while ~stalled && at ~= 1.0
        if 1.0 - at <= size_s
          target = 1.0;
        else
          target = at + size_s;
        end
        if target == 1.0
          v = voltage;
          f = field;
        else
          v = v0 + target * (voltage - v0);
          f = ramp_field(target, base, field);
        end
        [trial, p, ok] = static_solve(material, cell, solver, v, state, dx, dy, f);
        solves = solves + 1;
        jump = max(max(abs(trial.tilt - state.tilt)), max(abs(trial.twist - state.twist)));
        if ok && jump <= 0.25
          state = trial;
          passes = p;
          converged = true;
          at = target;
          if jump < 0.02
            size_s = size_s * 2.0;
          end
        else
          size_s = size_s * 0.5;
          stalled = size_s * span < min_step;
        end
      end
      if stalled
        method = 'continuation+relaxation';
        if at == 1.0
          stalled_at = voltage;
        else
          stalled_at = v0 + at * (voltage - v0);
        end
        [state, passes, converged, out] = relax(material, cell, solver, voltage, state, ...
                                                stalled_at, settle, settle_tolerance, dx, dy, ...
                                                field, who);
        solves = solves + out.solves;
        settle_time = out.settle_time;
      end
  end
  r = result_struct(voltage, state.z, state.dz, state.tilt, state.twist, state.volt_ac, ...
                    state.volt_dc, state.flowx, state.flowy, state.ions, {'tilt', 'twist'}, ...
                    {}, {}, max(0, passes - 1), logical(converged), method);
  r.solves = solves;
  r.stalled_at = stalled_at;
  r.settle_time = settle_time;
end

function f = ramp_field(s, base, field)
  f = [base(1) + s * (field(1) - base(1)), base(2) + s * (field(2) - base(2))];
end

function [plate, fx, fy] = drive_options(cell, voltages, field_x, field_y)
% A cell with in-plane electrodes takes the voltage across its gap as a field
% along x, its plates at 0 V.
  plate = voltages;
  fx = field_x;
  fy = field_y;
  if ~isempty(cell.electrode_gap)
    plate = zeros(size(voltages));
    fx = field_x + voltages / cell.electrode_gap;
  end
end

function [state, passes, converged] = static_solve(material, cell, solver, voltage, start, ...
                                                   dx, dy, field)
% One static solve of the handle (norvane_solve_equilibrium) at VOLTAGE from
% the profiles of START (any of tilt, twist, volt_ac, volt_dc, flowx, flowy).
  o = model_options(material, cell, solver, false, false);
  [plate, fx, fy] = drive_options(cell, voltage, field(1), field(2));
  o.instants = 1;
  o.times = 0;
  o.voltages = plate;
  o.drive_kind = 1;
  o.pressure_gradient_x = dx;
  o.pressure_gradient_y = dy;
  o.dc_offsets = 0;
  o.field_x = fx;
  o.field_y = fy;
  for name = {'tilt', 'twist', 'volt_ac', 'volt_dc', 'flowx', 'flowy'}
    if isfield(start, name{1})
      o.(['initial_' name{1}]) = start.(name{1})(:);
    end
  end
  out = norvane_mex('model', struct('options', o, 'call', 'equilibrium'));
  n = cell.nodes;
  state = struct('z', out.z, 'dz', out.dz);
  for name = {'tilt', 'twist', 'volt_ac', 'volt_dc', 'flowx', 'flowy'}
    state.(name{1}) = out.(name{1})(:, 1);
  end
  state.ions = reshape(out.ions, n, numel(cell.ions));
  passes = out.pass_counts(1);
  converged = out.status == 0;
end

function [state, passes, settled, report] = relax(material, cell, solver, voltage, start, v0, ...
                                                  settle, settle_tolerance, dx, dy, field, who)
% One run from START at V0 with VOLTAGE switched on at t = 0.
  k = min([material.k11, material.k22, material.k33]);
  tau = (material.alpha(3) - material.alpha(2)) * cell.thickness ^ 2 / (pi ^ 2 * k);
  if isempty(settle)
    stop = 1e4 * tau;
  else
    stop = settle;
  end
  times = 0.0;
  t = 1e-3 * tau;
  while t < stop
    times(end + 1) = t;  %#ok<AGROW>
    t = t * 2.0;
  end
  times(end + 1) = stop;
  times = times(:);
  m = numel(times);
  volts = repmat(voltage, m, 1);
  volts(1) = v0;
  drive = struct('times', times, 'voltages', volts, 'drive_x', dx, 'drive_y', dy, ...
                 'field_x', field(1), 'field_y', field(2));
  profiles = struct();
  for name = {'tilt', 'twist', 'volt_ac', 'volt_dc', 'flowx', 'flowy'}
    if isfield(start, name{1})
      profiles.(name{1}) = start.(name{1})(:);
    end
  end
  run = run_dynamics(material, cell, drive, profiles, solver, 'adaptive', who);
  change = max([abs(run.tilt(end, :) - run.tilt(end - 1, :)), ...
                abs(run.twist(end, :) - run.twist(end - 1, :))]);
  settled = change < settle_tolerance && ~run.hit_limit(end);
  state = struct('z', run.z, 'dz', run.dz);
  for name = {'tilt', 'twist', 'volt_ac', 'volt_dc', 'flowx', 'flowy'}
    state.(name{1}) = run.(name{1})(end, :).';
  end
  state.ions = reshape(run.ions(end, :, :), cell.nodes, numel(cell.ions));
  passes = run.pass_counts(end);
  if settled
    [polished, p, ok] = static_solve(material, cell, solver, voltage, state, dx, dy, field);
    if ok && max(max(abs(polished.tilt - state.tilt)), max(abs(polished.twist - state.twist))) < 1e-4
      state = polished;
      passes = p;
    end
  end
  report = struct('relaxed_until', times(end), 'last_change', change, 'solves', m, ...
                  'settle_time', times(end));
end
