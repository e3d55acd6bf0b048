% Step doubling through the gateway with a progress handle: the handle only
% observes (the arrays of a watched run equal an unwatched one bit for bit),
% a true answer cancels with the instants reached as the full run has them,
% and nv_dynamics reports the status, the steps and the instants reached.

%!function stop = stop_at (time, steps, limit)
%!  stop = steps >= limit;
%!endfunction

%!test
%! mat = nv_preset ('5CB');
%! c = nv_cell ('twisted', 5e-6, 'nodes', 21);
%! drive = nv_drive ('switching', 3.0, 0.01, 0.01, 1e-3, 'flow', true);
%! m = numel (drive.times);
%! full = nv_dynamics (mat, c, drive, 'integrator', 'step-doubling');
%! watched = nv_dynamics (mat, c, drive, 'integrator', 'step-doubling', ...
%!                        'progress', @(t, s) false);
%! assert (full.status, 'done');
%! assert (full.reached, m);
%! assert (full.steps >= m - 1);
%! assert (watched.steps, full.steps);
%! fields = {'tilt', 'twist', 'volt_ac', 'flowx', 'flowy', 'pass_counts'};
%! for k = 1:numel (fields)
%!   assert (isequal (watched.(fields{k}), full.(fields{k})), fields{k});
%! end
%! cut = nv_dynamics (mat, c, drive, 'integrator', 'step-doubling', ...
%!                    'progress', @(t, s) stop_at (t, s, 8));
%! assert (cut.status, 'cancelled');
%! assert (cut.steps, 8);
%! r = cut.reached;
%! assert (r > 0 && r < m);
%! assert (isequal (cut.tilt(1:r, :), full.tilt(1:r, :)));
%! assert (cut.pass_counts(r + 1:end), zeros (m - r, 1));
