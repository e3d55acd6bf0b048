% lcd_dynamics_adaptive through the gateway and nv_dynamics: its status codes,
% the progress callback (cancelling, failing), the step budget, the DC
% offsets of an AC drive, and agreement with step doubling at fine sampling.

%!shared run, n, m
%! n = 21;
%! m = 9;
%! easy = pi / 2 - 0.02;
%! run = struct ('nodes', n, 'thickness', 5e-6, 'elastic', [6.4e-12 3e-12 10e-12], ...
%!               'viscosity', [-0.0060 -0.0812 -0.0036 0.0652 0.0640 -0.0208], ...
%!               'dielectric', [7 11], 'easy_tilt', [easy easy]);
%! run.times = [0 1 2 4 8 16 32 64 128]' * 1e-3;
%! run.voltages = [0; repmat(3, m - 1, 1)];
%! run.tilt = repmat (easy, n, 1);
%! run.twist = zeros (n, 1);
%! run.min_dt = 1e-9;
%! run.change_tolerance = 1e-6;

%!function stop = count_steps (time, steps, limit)
%!  global progress_calls progress_times
%!  progress_calls = progress_calls + 1;
%!  progress_times(end + 1) = time;
%!  stop = steps >= limit;
%!endfunction

%!function stop = failing_progress (time, steps)
%!  error ('test:progress', 'progress failed at step %d', steps);
%!endfunction

%!test
%! % Done: every instant written, switched on at 3 V.
%! full = norvane_mex ('lcd_dynamics_adaptive', run);
%! assert (full.status, 0);
%! assert (all (full.pass_counts >= 1));
%! assert (full.tilt(11, end) < full.tilt(11, 1) - 0.5);
%! % A step budget of 3: status 2, the instants not reached keep the host's
%! % profiles and get pass count 0.
%! budget = run;
%! budget.max_steps = 3;
%! b = norvane_mex ('lcd_dynamics_adaptive', budget);
%! assert (b.status, 2);
%! unreached = b.pass_counts == 0;
%! assert (any (unreached) && unreached(end));
%! assert (b.tilt(:, unreached), repmat (run.tilt, 1, nnz (unreached)));
%! reached = find (! unreached);
%! assert (b.tilt(:, reached), full.tilt(:, reached), 1e-12);

%!test
%! warning ('off', 'norvane:incomplete', 'local');
%! % The callback sees the time grow step by step and cancels at 5 steps:
%! % status 3; an error in it cancels the run and is raised after the call.
%! global progress_calls progress_times
%! progress_calls = 0;
%! progress_times = [];
%! args = run;
%! args.progress = @(t, steps) count_steps (t, steps, 5);
%! r = norvane_mex ('lcd_dynamics_adaptive', args);
%! assert (r.status, 3);
%! assert (progress_calls, 5);
%! assert (all (diff (progress_times) > 0));
%! assert (r.pass_counts(end), 0);
%! args.progress = @failing_progress;
%! fail ('norvane_mex (''lcd_dynamics_adaptive'', args)', 'progress callback raised');
%! % nv_dynamics raises the callback's own error.
%! mat = nv_preset ('5CB');
%! c = nv_cell ('planar', 5e-6, 'nodes', 21);
%! drive = nv_drive ('switching', 3.0, 0.01, 0, 1e-3);
%! try
%!   nv_dynamics (mat, c, drive, 'integrator', 'adaptive', 'progress', @failing_progress);
%!   error ('test:noerror', 'no error raised');
%! catch err
%!   assert (err.identifier, 'test:progress');
%!   assert (err.message, 'progress failed at step 1');
%! end
%! progress_calls = 0;
%! progress_times = [];
%! r = nv_dynamics (mat, c, drive, 'integrator', 'adaptive', 'progress', @(t, s) count_steps (t, s, 4));
%! assert (r.status, 'cancelled');
%! assert (progress_calls, 4);
%! assert (r.steps, 4);
%! assert (r.reached < numel (drive.times));
%! assert (r.pass_counts(r.reached + 1:end), zeros (numel (drive.times) - r.reached, 1));
%! args.progress = 'stop';
%! fail ('norvane_mex (''lcd_dynamics_adaptive'', args)', 'argument ''progress'' must be a function handle');
%! % The session goes on.
%! assert (norvane_mex ('lcd_dynamics_adaptive', run).status, 0);
%! clear -global progress_calls progress_times

%!test
%! % DC offsets of the AC drive: the DC potential of the bottom electrode on
%! % the AC instants, and nothing without them.
%! args = run;
%! args.dc_offsets = [0; 0.5; 0.5; 0.5; 0.5; 0.5; 0.5; 0.5; 0.5];
%! r = norvane_mex ('lcd_dynamics_adaptive', args);
%! assert (r.volt_dc(1, 2:end), args.dc_offsets(2:end)', 1e-12);
%! assert (r.volt_dc(end, 2:end), zeros (1, m - 1), 1e-12);
%! plain = norvane_mex ('lcd_dynamics_adaptive', run);
%! assert (plain.volt_dc, zeros (n, m));
%! args.dc_offsets = [0 0.5];
%! fail ('norvane_mex (''lcd_dynamics_adaptive'', args)', 'argument ''dc_offsets'' must hold 1 or 9 values');
%! args.dc_offsets = NaN;
%! fail ('norvane_mex (''lcd_dynamics_adaptive'', args)', 'argument ''dc_offsets'' must hold finite');

%!test
%! % nv_dynamics with the adaptive stepping against step doubling densely
%! % sampled (instants every 0.25 ms, change tolerance 1e-8): the switch-on of
%! % the planar 5CB cell at 3 V agrees at the common instants to well within
%! % the tilt's swing of about a radian.
%! mat = nv_preset ('5CB');
%! c = nv_cell ('planar', 5e-6, 'nodes', 21);
%! coarse = nv_drive ('switching', 3.0, 0.04, 0, 4e-3);
%! fine = nv_drive ('switching', 3.0, 0.04, 0, 2.5e-4);
%! a = nv_dynamics (mat, c, coarse, 'integrator', 'adaptive', 'solver', nv_solver ('rtol', 1e-7));
%! d = nv_dynamics (mat, c, fine, 'integrator', 'step-doubling', ...
%!                  'solver', nv_solver ('change_tolerance', 1e-8, 'min_dt', 1e-8));
%! assert (d.integrator, 'step-doubling');
%! assert (a.integrator, 'adaptive');
%! assert (a.status, 'done');
%! assert (a.reached, numel (coarse.times));
%! assert (a.steps > 0);
%! common = 1:16:numel (fine.times);
%! assert (a.t, d.t(common), 1e-15);
%! swing = max (abs (d.tilt(:, 11) - d.tilt(1, 11)));
%! assert (swing > 0.5);
%! assert (max (max (abs (a.tilt - d.tilt(common, :)))) < 0.02 * swing);
