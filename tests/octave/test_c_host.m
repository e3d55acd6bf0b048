% The .m functions against the C demonstration host (demo/demo.c), which
% prints its numbers at full precision with --values: the same cell through
% the gateway must give the same threshold, the same branch of equilibria and
% the same switching times, to round-off.

%!shared demo, m, c, easy, solver_static, solver_run
%! [status, text] = system([getenv('NORVANE_DEMO') ' --values']);
%! assert (status, 0);
%! demo = struct('sweep', zeros(0, 2));
%! for line = strsplit(strtrim(text), "\n")
%!   parts = strsplit(strtrim(line{1}));
%!   values = str2double(parts(2:end));
%!   if strcmp(parts{1}, 'sweep')
%!     demo.sweep(end + 1, :) = values;
%!   else
%!     demo.(parts{1}) = values;
%!   end
%! end
%! % The demonstration cell: 5CB, 5 um, planar with a pretilt of 1 mrad, N = 51.
%! m = nv_preset('5CB');
%! c = nv_cell('planar', 5e-6, 'pretilt', 1e-3, 'nodes', 51);
%! easy = c.easy_tilt(1);
%! solver_static = nv_solver('max_passes', 200, 'tolerance', 1e-10, 'min_dt', 1e-9, ...
%!                           'change_tolerance', 1e-4);
%! solver_run = nv_solver('max_passes', 100, 'tolerance', 1e-9, 'min_dt', 1e-7, ...
%!                        'change_tolerance', 1e-4);

%!test
%! % Splay threshold: pi sqrt(K11/(eps0 delta eps)) of the preset, and the
%! % branch the host follows through it (every static solve from the last,
%! % the first one past the threshold from a bent profile) reproduced call by
%! % call: the mid-plane tilt at each of its 121 voltages.
%! v_th = nv_threshold(m, c);
%! assert (v_th, demo.v_th, 4 * eps (demo.v_th));
%! assert (rows (demo.sweep), 121);
%! tilt = repmat (easy, c.nodes, 1);
%! mid = (c.nodes + 1) / 2;
%! got = zeros (121, 1);
%! for i = 0:120
%!   v = 0.025 * i;
%!   assert (v, demo.sweep(i + 1, 1));
%!   if v > v_th && abs (tilt(mid) - easy) < 0.3
%!     tilt = easy - 0.6 * sin (pi * (0:c.nodes - 1)' / (c.nodes - 1));
%!   end
%!   r = nv_equilibrium (m, c, v, 'method', 'direct', 'start', tilt, 'solver', solver_static);
%!   tilt = r.tilt;
%!   got(i + 1) = tilt(mid);
%! end
%! assert (got, demo.sweep(:, 2), 1e-13);
%! % The sweep crosses the threshold: undeformed below it, bent above.
%! below = demo.sweep(:, 1) < 0.9 * v_th;
%! assert (all (abs (got(below) - easy) < 0.01));
%! assert (got(end) < 0.1);

%!function t = crossing (times, y, level)
%!  % Time at which a series first crosses level, by linear interpolation
%!  % (the host's own rule).
%!  t = NaN;
%!  for k = 2:numel (y)
%!    if (y(k - 1) - level) * (y(k) - level) <= 0 && y(k) ~= y(k - 1)
%!      t = times(k - 1) + (level - y(k - 1)) * (times(k) - times(k - 1)) / (y(k) - y(k - 1));
%!      return;
%!    end
%!  end
%!endfunction

%!test
%! % Switching on at 2 V_th for 0.3 s and off for 0.3 s, instants every 1 ms:
%! % 10-90 % times of the mid-plane deviation from the easy axis.
%! v_th = nv_threshold (m, c);
%! drive = nv_drive ('switching', 2 * v_th, 0.3, 0.3, 1e-3);
%! start = struct ('tilt', repmat (easy, c.nodes, 1));
%! r = nv_dynamics (m, c, drive, 'start', start, 'solver', solver_run, 'integrator', 'step-doubling');
%! assert (numel (r.t), 601);
%! dev = easy - r.tilt(:, (c.nodes + 1) / 2);
%! full = dev(301);
%! assert (full, demo.switching_deviation, 1e-12);
%! t = r.t(1:301);
%! on = [crossing(t, dev(1:301), 0.1 * full), crossing(t, dev(1:301), 0.9 * full)];
%! toff = r.t(301:601) - r.t(301);
%! off = [crossing(toff, dev(301:601), 0.9 * full), crossing(toff, dev(301:601), 0.1 * full)];
%! rise = on(2) - on(1);
%! decay = off(2) - off(1);
%! host_rise = demo.switching_on_10_90(2) - demo.switching_on_10_90(1);
%! host_decay = demo.switching_off_90_10(2) - demo.switching_off_90_10(1);
%! assert (rise, host_rise, 1e-12 * host_rise);
%! assert (decay, host_decay, 1e-12 * host_decay);
%! % A switching that happened: a deviation of about a radian, rise and decay
%! % of the order of the relaxation time.
%! tau = nv_relaxation_time (m, c);
%! assert (full > 1);
%! assert (rise > 0.3 * tau && rise < 3 * tau);
