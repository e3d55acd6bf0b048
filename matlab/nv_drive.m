function d = nv_drive(varargin)
%NV_DRIVE  The drive of a dynamics run, one entry per instant.
%   d = nv_drive(TIMES, VOLTAGES, ...)   instants (s) and bottom-electrode
%                                        voltages (V; rms for AC)
%   d = nv_drive('switching', VOLTAGE, ON_TIME, OFF_TIME, STEP, ...)
%       off at t = 0, VOLTAGE from the first step to ON_TIME, then off
%       until ON_TIME + OFF_TIME; an instant every STEP seconds.
%   Options (NAME, VALUE):
%     'ac'       true for an AC (rms) drive, false for DC: one value or one per instant
%     'drive_x'  pressure gradient along x, Pa/m: one value or one per instant
%     'drive_y'  pressure gradient along y, Pa/m: one value or one per instant
%     'flow'     solve the backflow along x, default false
%     'flow_y'   also solve the flow along y, default false
%     'dc_offset'  on AC instants, a DC voltage of the bottom electrode under
%                the AC drive, V: one value or one per instant (not read on
%                DC instants); needs the adaptive integrator
%
%   Instant 1 (and any instant that does not advance) is a static solve;
%   every later instant advances from the one before. The struct has the
%   fields of the Python package's Drive.
%
%   Example:
%     d = nv_drive('switching', 5.0, 0.1, 0.2, 5e-4);
%
%   See also NV_DYNAMICS.
  who = 'nv_drive';
  if nargin >= 1 && ischar(varargin{1})
    if ~strcmpi(varargin{1}, 'switching') || nargin < 5
      fail(who, 'use nv_drive(TIMES, VOLTAGES, ...) or nv_drive(''switching'', VOLTAGE, ON_TIME, OFF_TIME, STEP, ...)');
    end
    voltage = finite_scalar(varargin{2}, 'voltage', ' (V)', who);
    on_time = finite_scalar(varargin{3}, 'on_time', ' (s)', who);
    off_time = finite_scalar(varargin{4}, 'off_time', ' (s)', who);
    step = positive_scalar(varargin{5}, 'step', ' (s)', who);
    count_on = round(on_time / step);
    count_off = round(off_time / step);
    times = step * (0:count_on + count_off)';
    voltages = zeros(size(times));
    voltages(2:count_on + 1) = voltage;
    rest = varargin(6:end);
  elseif nargin >= 2
    times = varargin{1};
    voltages = varargin{2};
    rest = varargin(3:end);
  else
    fail(who, 'use nv_drive(TIMES, VOLTAGES, ...) or nv_drive(''switching'', VOLTAGE, ON_TIME, OFF_TIME, STEP, ...)');
  end
  opts = parse_options(rest, struct('ac', true, 'drive_x', 0, 'drive_y', 0, 'flow', false, ...
                                    'flow_y', false, 'dc_offset', 0), who);
  d = struct('times', times, 'voltages', voltages, 'ac', opts.ac, 'drive_x', opts.drive_x, ...
             'drive_y', opts.drive_y, 'flow', opts.flow, 'flow_y', opts.flow_y, ...
             'dc_offset', opts.dc_offset);
end
