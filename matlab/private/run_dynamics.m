function r = run_dynamics(material, cell, drive, start, solver, integrator, who, progress)
% One lcd_dynamics ('step-doubling') or lcd_dynamics_adaptive ('adaptive')
% call, arguments checked except the drive and the start, which are checked
% here; 'auto' runs the one the library chooses for the cell and the drive
% (norvane_auto_integrator). Profiles come back instants x nodes (M x N), ions M x N x n,
% surface M x 2 x n.
  if ~(isstruct(drive) && isscalar(drive))
    fail(who, 'drive must be a struct (see nv_drive), got %s', describe(drive));
  end
  refuse_unknown(drive, {'times', 'voltages', 'ac', 'drive_x', 'drive_y', 'flow', 'flow_y', ...
                         'dc_offset', 'field_x', 'field_y'}, 'drive', who);
  if ~isfield(drive, 'times') || ~isfield(drive, 'voltages')
    fail(who, 'drive.times and drive.voltages are required (s, V)');
  end
  drive = fill_defaults(drive, struct('ac', true, 'drive_x', 0, 'drive_y', 0, 'flow', false, ...
                                      'flow_y', false, 'dc_offset', 0, 'field_x', 0, ...
                                      'field_y', 0));
  m = numel(drive.times);
  if m < 1
    fail(who, 'drive.times must hold at least 1 instant, got 0');
  end
  times = per_instant(drive.times, 'drive.times', m, who);
  voltages = per_instant(drive.voltages, 'drive.voltages', m, who);
  ac = double(per_instant(drive.ac, 'drive.ac', m, who) ~= 0);
  drive_x = per_instant(drive.drive_x, 'drive.drive_x', m, who);
  drive_y = per_instant(drive.drive_y, 'drive.drive_y', m, who);
  % The DC offset under an AC drive (not read on DC instants).
  offsets = per_instant(drive.dc_offset, 'drive.dc_offset', m, who) .* (ac ~= 0);
  % The in-plane AC (rms) field, V/m, per instant.
  field_x = per_instant(drive.field_x, 'drive.field_x', m, who);
  field_y = per_instant(drive.field_y, 'drive.field_y', m, who);
  for pair = {'drive.field_x', field_x, 'field_x'; 'drive.field_y', field_y, 'field_y'}'
    [~, worst] = max(abs(pair{2}));
    library_ranged(pair{2}(worst), sprintf('%s(%d)', pair{1}, worst), ' (V/m)', pair{3}, who);
  end
  L = limits();
  for pair = {'drive.voltages', voltages; 'drive.dc_offset', offsets}'
    bad = find(abs(pair{2}) > L.MAX_VOLTAGE, 1);
    if ~isempty(bad)
      fail(who, '%s must hold values in [%g, %g] (V), got %g at instant %d', pair{1}, ...
           -L.MAX_VOLTAGE, L.MAX_VOLTAGE, pair{2}(bad), bad);
    end
  end
  advancing = m > 1 && any(diff(times) > 0);
  solver = check_solver(solver, advancing, who);
  n = cell.nodes;
  [tilt0, twist0] = undeformed(cell);
  profiles = struct('tilt', tilt0, 'twist', twist0, 'volt_ac', zeros(n, 1), ...
                    'volt_dc', zeros(n, 1), 'flowx', zeros(n, 1), 'flowy', zeros(n, 1));
  names = fieldnames(profiles);
  if isstruct(start) && (isfield(start, 'voltage') || isfield(start, 't'))
    % A previous result: its (last) profiles start every static instant.
    previous = start;
    start = struct();
    for k = 1:numel(names)
      p = previous.(names{k});
      if isfield(previous, 't')
        p = p(end, :);
      end
      start.(names{k}) = p;
    end
  end
  if ~isempty(start)
    if ~(isstruct(start) && isscalar(start))
      fail(who, 'start must be a struct of profiles or a previous result, got %s', describe(start));
    end
    refuse_unknown(start, names', 'start', who);
    given = fieldnames(start);
    for k = 1:numel(given)
      p = double(start.(given{k}));
      label = sprintf('start.%s', given{k});
      if isvector(p) && numel(p) == n
        p = p(:);
      elseif isequal(size(p), [m, n])
        p = p.';
      else
        fail(who, '%s must hold %d values or %d x %d (instants x nodes), got size %s', ...
             label, n, m, n, mat2str(size(p)));
      end
      if ~all(isfinite(p(:)))
        fail(who, '%s must hold finite values', label);
      end
      profiles.(given{k}) = p;
    end
  end
  if needs_model(material, cell, field_x, field_y)
    if strcmp(integrator, 'step-doubling')
      fail(who, ['integrator ''step-doubling'' cannot run a chiral, azimuthally anchored or ' ...
                 'in-plane driven cell; use ''adaptive'' or ''auto''']);
    end
    r = run_model(material, cell, drive, times, voltages, ac, drive_x, drive_y, offsets, ...
                  field_x, field_y, profiles, solver, who);
    return;
  end
  a = cell_args(material, cell);
  a.times = times;
  a.voltages = voltages;
  a.ac_flags = ac;
  a.drive_x = drive_x;
  a.drive_y = drive_y;
  a.flow = logical(drive.flow);
  a.flow_y = logical(drive.flow_y);
  for k = 1:numel(names)
    a.(names{k}) = profiles.(names{k});
  end
  a.max_passes = solver.max_passes;
  a.tolerance = solver.tolerance;
  a.min_dt = solver.min_dt;
  a.change_tolerance = solver.change_tolerance;
  a.weight = solver.weight;
  if strcmp(integrator, 'auto')
    integrator = norvane_mex('auto_integrator', struct('wall_twist', cell.wall_twist, ...
        'flow', a.flow, 'ac_flags', ac, 'dc_offsets', offsets));
  end
  adaptive = strcmp(integrator, 'adaptive');
  if nargin < 8
    progress = [];
  end
  if ~isempty(progress) && ~isa(progress, 'function_handle')
    fail(who, 'progress must be a function handle, stop = progress(time, steps), got %s', ...
         describe(progress));
  end
  if ~isempty(progress)
    progress_guard('take');
    a.progress = @(time, steps) progress_guard(progress, time, steps);
  end
  if adaptive
    % The step floor the library bounds: the advancing time summed in order,
    % as the library sums it, over min_dt.
    advances = diff(times);
    partial = [0; cumsum(advances(advances > 0))];
    span = partial(end);
    if span > 0 && ~(span / solver.min_dt <= L.MAX_FLOOR_STEPS)
      fail(who, ['solver.min_dt must be at least %g (s) for a run that advances %g s (at most ' ...
                 '%g steps at the floor), got %g'], span / L.MAX_FLOOR_STEPS, span, ...
           L.MAX_FLOOR_STEPS, solver.min_dt);
    end
    a.change_tolerance = solver.rtol;
    a.max_steps = solver.max_steps;
    a.dc_offsets = offsets;
    out = norvane_mex('lcd_dynamics_adaptive', a);
  else
    if any(offsets ~= 0)
      fail(who, ['drive.dc_offset: a DC offset on AC instants needs the adaptive integrator ' ...
                 '(lcd_dynamics drives one potential per instant)']);
    end
    out = norvane_mex('lcd_dynamics', a);
  end
  if ~isempty(progress)
    failure = progress_guard('take');
    if ~isempty(failure)
      rethrow(failure);
    end
  end
  r = run_result(out, out.surface, times, voltages, ac, names, n, m, numel(cell.ions));
  % The pass counter of a solve that stops at its limit is max(3, max_passes).
  r.hit_limit = r.pass_counts >= max(3, solver.max_passes);
  r.converged = ~r.hit_limit;
  r.integrator = integrator;
  if out.status == 1
    entry = 'lcd_dynamics_adaptive';
    if ~adaptive
      entry = 'lcd_dynamics_progress';
    end
    error('norvane:refused', ['%s: %s refused the call (an invalid count, a control ' ...
          'outside the bounds of include/norvane.h, or memory exhaustion)'], who, entry);
  end
  names = {'done', 'refused', 'step budget', 'cancelled', 'unconverged'};
  r.steps = out.steps;
  r.status = names{out.status + 1};
  unreached = find(r.pass_counts == 0, 1);
  if any(out.status == [0 4]) || isempty(unreached)
    r.reached = m;
  else
    r.reached = unreached - 1;
  end
end

function v = per_instant(value, name, m, who)
% 1 value (for every instant) or M values, as an M x 1 column of finite numbers.
  if ~(isnumeric(value) || islogical(value)) || ~isreal(value)
    fail(who, '%s must be numeric, got %s', name, describe(value));
  end
  value = double(value(:));
  if numel(value) == 1
    value = repmat(value, m, 1);
  elseif numel(value) ~= m
    fail(who, '%s must hold 1 or %d values (one per instant), got %d', name, m, numel(value));
  end
  bad = find(~isfinite(value), 1);
  if ~isempty(bad)
    fail(who, '%s must hold finite values, got %g at instant %d', name, value(bad), bad);
  end
  v = value;
end

function r = run_model(material, cell, drive, times, voltages, ac, drive_x, drive_y, offsets, ...
                       field_x, field_y, profiles, solver, who)
% The run through the library's model handle (norvane_run, the adaptive
% integrator): every static instant starts from one profile per field. A cell
% with in-plane electrodes takes the voltage across its gap as the field
% V / gap along x, its plates at 0 V (AC instants only).
  m = numel(times);
  n = cell.nodes;
  names = fieldnames(profiles);
  plate = voltages;
  if ~isempty(cell.electrode_gap)
    if any(ac ~= 1)
      fail(who, ['drive.ac: a cell with in-plane electrodes (cell.electrode_gap = %g m) is ' ...
                 'driven by an AC (rms) voltage only'], cell.electrode_gap);
    end
    field_x = field_x + voltages / cell.electrode_gap;
    plate = zeros(m, 1);
  end
  o = model_options(material, cell, solver, drive.flow, drive.flow_y);
  o.instants = m;
  o.times = times;
  o.voltages = plate;
  o.drive_kind = ac;
  o.pressure_gradient_x = drive_x;
  o.pressure_gradient_y = drive_y;
  o.dc_offsets = offsets;
  o.field_x = field_x;
  o.field_y = field_y;
  for k = 1:numel(names)
    p = profiles.(names{k});
    if size(p, 2) > 1
      if any(any(p ~= p(:, 1)))
        fail(who, ['start.%s: this cell runs through the library''s model handle, which ' ...
                   'starts every static instant from one profile; give N values'], names{k});
      end
      p = p(:, 1);
    end
    o.(['initial_' names{k}]) = p;
  end
  out = norvane_mex('model', struct('options', o, 'call', 'run'));
  r = run_result(out, out.surface_ions, times, voltages, ac, names, n, m, numel(cell.ions));
  static = [true; ~(diff(times) > 0)];
  r.hit_limit = r.pass_counts >= max(3, solver.max_passes) & (static | out.status == 4);
  r.converged = ~r.hit_limit;
  r.integrator = 'adaptive';
  statuses = {'done', 'refused', 'step budget', 'cancelled', 'unconverged'};
  r.steps = out.steps;
  r.status = statuses{out.status + 1};
  r.reached = out.reached;
end

% The result of a run as the .m functions return it: the instants and their
% drive, the grid, each field instant by instant (rows), the ions and the
% surface amounts as instant x node (or plate) x species, and the pass counts
% of the entry point's output out (surface: its surface amounts, 2*m*species).
function r = run_result(out, surface, times, voltages, ac, names, n, m, species)
  r = struct();
  r.t = times;
  r.voltages = voltages;
  r.ac = ac ~= 0;
  r.z = out.z;
  r.dz = out.dz;
  for k = 1:numel(names)
    r.(names{k}) = out.(names{k}).';
  end
  r.ions = permute(reshape(out.ions, n, m, species), [2 1 3]);
  r.surface = permute(reshape(surface, 2, m, species), [2 1 3]);
  r.pass_counts = out.pass_counts;
end
