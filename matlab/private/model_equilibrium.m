function [r, out] = model_equilibrium(material, cell, voltage, method, tilt, twist, start_given, ...
                                       start_voltage, step, min_step, settle, ...
                                       settle_tolerance, solver, extra, field)
% The equilibrium through the library's model handle (a chiral pitch,
% azimuthal anchoring, in-plane electrodes or an in-plane field): one
% norvane_model_equilibrium, the library's paths over the handle's static
% solve and run (norvane.h gives their rules), the call the Python package
% makes, so both hosts get the same numbers bit for bit. VOLTAGE is across
% the plates, or across the in-plane electrodes of a cell that has them (a
% field voltage / gap along x, the plates at 0 V); FIELD an in-plane AC
% (rms) field in V/m. A ramp moves the voltage from START_VOLTAGE (0 V) and
% the field from none (the full field when a start is given).
% out carries what the warnings read (relaxed_until, last_change).
  o = model_options(material, cell, solver, false, false);
  [plate, fx, fy] = drive_options(cell, voltage, field(1), field(2));
  o.instants = 1;
  o.times = 0;
  o.voltages = plate;
  o.drive_kind = 1;
  o.pressure_gradient_x = extra.drive_x;
  o.pressure_gradient_y = extra.drive_y;
  o.dc_offsets = 0;
  o.field_x = fx;
  o.field_y = fy;
  o.initial_tilt = tilt(:);
  o.initial_twist = twist(:);
  if ~isempty(extra.flowx)
    o.initial_flowx = extra.flowx(:);
  end
  codes = struct('auto', 0, 'continuation', 1, 'relaxation', 2, 'direct', 3);
  a = struct('options', o, 'method', codes.(method), 'start_given', double(start_given), ...
             'start_drive', [], 'step', step, 'min_step', min_step, 'settle', settle, ...
             'settle_tolerance', settle_tolerance);
  if ~isempty(start_voltage)
    base = [0 0];
    if start_given
      base = field;
    end
    [v0, b_x, b_y] = drive_options(cell, start_voltage, base(1), base(2));
    a.start_drive = [v0, b_x, b_y];
  end
  p = norvane_mex('model_equilibrium', a);
  n = cell.nodes;
  r = result_struct(voltage, p.z, p.dz, p.tilt, p.twist, p.volt_ac, p.volt_dc, p.flowx, ...
                    p.flowy, reshape(p.ions, n, numel(cell.ions)), {'tilt', 'twist'}, {}, {}, ...
                    max(0, p.passes), p.converged, p.method);
  r.solves = p.solves;
  r.stalled_at = p.stalled_at;
  if ~isempty(r.stalled_at) && ~isempty(cell.electrode_gap)
    % The ramp moved the field of the electrodes: the voltage across them
    % where it stalled is the same fraction of the way.
    start_fx = 0;
    if ~isempty(a.start_drive)
      start_fx = a.start_drive(2);
    elseif start_given
      start_fx = field(1);
    end
    fraction = 0;
    if fx ~= start_fx
      fraction = (p.stalled_field(1) - start_fx) / (fx - start_fx);
    end
    v0 = 0;
    if ~isempty(start_voltage)
      v0 = start_voltage;
    end
    r.stalled_at = v0 + fraction * (voltage - v0);
  end
  r.settle_time = p.settle_time;
  out = struct('relaxed_until', p.relaxed_until, 'last_change', p.last_change);
  if isempty(out.relaxed_until)
    out.relaxed_until = NaN;
  end
  if isempty(out.last_change)
    out.last_change = NaN;
  end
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
