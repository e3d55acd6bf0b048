function r = relax(material, cell, voltage, solver, settle, tolerance, tilt, twist, v0, extra, warn)
% Implicit time steps from (tilt, twist), static at v0, with VOLTAGE switched
% on at t = 0, until the cell settles; then a static polish.
  POLISH_AGREEMENT = 1e-4;  % rad: a polish further from the relaxed state is not taken
  tau = relaxation_time_of(material, cell);
  % Runs over 30, 120, 480, ... relaxation times, each ending at most two
  % doublings after the cell settles.
  if isempty(settle)
    horizons = 30.0 * tau * 4.0 .^ (0:6);
  else
    horizons = settle;
  end
  start = struct('tilt', tilt);
  if ~isempty(twist)
    start.twist = twist;
  end
  if ~isempty(extra.flowx)
    start.flowx = extra.flowx;
  end
  solves = 0;
  for horizon = horizons
    times = relaxation_times(tau, horizon);
    voltages = repmat(voltage, numel(times), 1);
    voltages(1) = v0;
    drive = struct('times', times, 'voltages', voltages, 'drive_x', extra.drive_x, ...
                   'drive_y', extra.drive_y);
    run = run_dynamics(material, cell, drive, start, solver, 'step-doubling', 'nv_equilibrium');
    solves = solves + numel(times);
    [index, last_change] = first_settled(run, tolerance);
    if ~isempty(index) || hovering(cell, run)
      break;  % settled, or hovering at the surface switch: longer runs do not help
    end
  end
  settled = ~isempty(index);
  if ~settled
    index = numel(run.t);
  end
  relaxed = snapshot(run, index);
  relaxed.voltage = voltage;
  r = relaxed;
  if settled
    [polished, count] = solve_growing(material, cell, voltage, relaxed.tilt, relaxed.twist, ...
                                      solver, extra);
    solves = solves + count;
    if ~isempty(polished.converged) && polished.converged && ...
        profile_change(polished, relaxed) < POLISH_AGREEMENT
      r = polished;
    end
  end
  r.converged = settled;
  r.method = 'relaxation';
  r.solves = solves;
  r.settle_time = times(index);
  if warn && ~settled
    warning('norvane:convergence', ['nv_equilibrium: at %g V (relaxation) after %.3g s the ' ...
            'largest change of the profile over the last interval is %.3g rad, not below ' ...
            'settle_tolerance = %g and falling; raise settle or solver.max_passes'], ...
            voltage, times(end), last_change, tolerance);
  end
end

function times = relaxation_times(tau, horizon)
% Instants 0 and first * 2^k up to the horizon, from first = tau/1000 (at most
% horizon/2^10): each interval as long as all the time before it.
  first = min(1e-3 * tau, horizon * 2.0 ^ -10);
  count = ceil(log2(horizon / first) - 1e-9) + 1;
  times = [0.0; first * 2.0 .^ (0:count - 1)'];
end

function [index, last] = first_settled(run, tolerance)
% The first instant whose change of tilt and twist over its interval is below
% TOLERANCE and smaller than over the interval before (or below a thousandth
% of it), whose solve did not stop at its pass limit ([] if none).
  changes = max(max(abs(diff(run.tilt(2:end, :), 1, 1)), [], 2), ...
                max(abs(diff(run.twist(2:end, :), 1, 1)), [], 2));
  index = [];
  for k = 2:numel(changes)
    c = k + 2;  % the instant at the end of interval k
    last = changes(k);
    before = changes(k - 1);
    if tolerance > last && (before > last || 1e-3 * tolerance > last) && ...
        ~run.hit_limit(c) && all(isfinite(run.tilt(c, :)))
      index = c;
      return;
    end
  end
  if isempty(changes)
    last = Inf;
  else
    last = changes(end);
  end
end

function h = hovering(cell, run)
% Whether the last instants hover at the switch of the weak-anchoring surface
% row (0.6854 rad from the easy tilt, where its two forms do not join and the
% discrete cell has no equilibrium): a surface tilt goes back and forth
% across it, or stays within 0.05 rad of it while half of the last implicit
% steps stop at their pass limit.
  SURFACE_SWITCH = 0.6853981633974483;
  SURFACE_MARGIN = 0.02;
  count = 6;
  last = max(1, numel(run.t) - count + 1):numel(run.t);
  stuck = nnz(run.hit_limit(last)) >= floor(count / 2);
  ends = [1, cell.nodes];
  h = false;
  for plate = 1:2
    if cell.anchoring(plate) == 0
      continue;
    end
    surface = run.tilt(last, ends(plate));
    offsets = abs(surface(isfinite(surface)) - cell.easy_tilt(plate)) - SURFACE_SWITCH;
    if isempty(offsets)
      continue;
    end
    crossings = nnz((offsets(1:end - 1) < 0) ~= (offsets(2:end) < 0));
    if crossings >= 2 || (stuck && min(abs(offsets)) < 2.5 * SURFACE_MARGIN)
      h = true;
      return;
    end
  end
end
