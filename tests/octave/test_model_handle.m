% The gateway's model handle (options by name) and the Octave functions on
% it: a run through norvane_mex('model') is lcd_dynamics_adaptive's bit for
% bit where both express the cell; an IPS cell's voltage across its gap is
% the in-plane field V / gap of the same cell without electrodes, bit for
% bit; a chiral cell twists in the sense of its pitch; the bounds of the
% new parameters are the library's option list.

%!test
%! % The same planar switch-on through the handle and through the entry point.
%! m = nv_preset ('5CB');
%! c = nv_cell ('twisted', 5e-6, 'nodes', 21);
%! drive = nv_drive ('switching', 3.0, 0.01, 0.01, 1e-3);
%! seed = nv_dynamics (m, c, drive, 'integrator', 'adaptive');
%! s = nv_solver ();
%! o = struct ('nodes', 21, 'thickness', 5e-6, 'k11', m.k11, 'k22', m.k22, 'k33', m.k33, ...
%!             'alpha1', m.alpha(1), 'alpha2', m.alpha(2), 'alpha3', m.alpha(3), ...
%!             'alpha4', m.alpha(4), 'alpha5', m.alpha(5), 'eps_perp', m.eps_perp, ...
%!             'eps_delta', m.eps_delta, 'easy_tilt', c.easy_tilt, 'wall_twist', c.wall_twist, ...
%!             'instants', numel (drive.times), 'times', drive.times, ...
%!             'voltages', drive.voltages, 'initial_tilt', seed.tilt(1, :)', ...
%!             'max_passes', s.max_passes, 'tolerance', s.tolerance, 'min_dt', s.min_dt, ...
%!             'rtol', s.rtol);
%! [tilt0, twist0] = deal (linspace (c.easy_tilt(1), c.easy_tilt(2), 21)', ...
%!                         linspace (c.wall_twist(1), c.wall_twist(2), 21)');
%! o.initial_tilt = tilt0;
%! o.initial_twist = twist0;
%! out = norvane_mex ('model', struct ('options', o, 'call', 'run'));
%! assert (out.status, 0);
%! assert (isequal (out.tilt', seed.tilt));
%! assert (isequal (out.twist', seed.twist));
%! assert (isequal (out.pass_counts, seed.pass_counts));

%!test
%! % IPS: the gap's voltage is the field V / gap, bit for bit; the director
%! % turns in the plane toward the field and returns when it is removed.
%! m = nv_preset ('5CB');
%! c = nv_cell ('ips', 4e-6, 'gap', 10e-6, 'rubbing', deg2rad (80));
%! drive = nv_drive ('switching', 6.0, 0.02, 0.1, 2e-3);
%! by_gap = nv_dynamics (m, c, drive);
%! plain = c;
%! plain.electrode_gap = [];
%! field_drive = drive;
%! field_drive.field_x = drive.voltages / 10e-6;
%! field_drive.voltages = 0;
%! by_field = nv_dynamics (m, plain, field_drive);
%! assert (isequal (by_gap.twist, by_field.twist));
%! assert (isequal (by_gap.tilt, by_field.tilt));
%! mid = by_gap.twist(:, 21);
%! assert (mid(11) < deg2rad (30));
%! assert (mid(end) > deg2rad (70));  % 2.5 decay times after the release
%! assert (by_gap.tilt, repmat (pi / 2, size (by_gap.tilt)));

%!test
%! % A positive pitch twists the plates' azimuth upward from z = 0 to z = d
%! % (the sense of a positive wall twist) under weak azimuthal anchoring.
%! m = nv_preset ('5CB');
%! c = nv_cell ('planar', 5e-6, 'pretilt', 0, 'azimuthal_anchoring', [2e-5 2e-5]);
%! for sign = [1 -1]
%!   m.pitch = sign * 20e-6;
%!   r = nv_dynamics (m, c, nv_drive ('switching', 0.0, 0.01, 0.0, 0.01));
%!   assert (sign * (r.twist(1, end) - r.twist(1, 1)) > 0.05);
%! end

%!test
%! % Bounds from the library's option list, with name, unit and value.
%! info = norvane_mex ('option', 'pitch');
%! assert (info.unit, 'm');
%! m = nv_preset ('5CB');
%! m.pitch = 2 * info.upper;
%! c = nv_cell ('planar', 5e-6);
%! try
%!   nv_dynamics (m, c, nv_drive ('switching', 1.0, 0.01, 0.0, 0.01));
%!   error ('not refused');
%! catch err
%!   assert (! isempty (strfind (err.message, 'material.pitch')), err.message);
%!   assert (! isempty (strfind (err.message, '(m)')), err.message);
%!   assert (! isempty (strfind (err.message, '2')), err.message);
%! end
%! try
%!   nv_cell ('planar', 5e-6, 'azimuthal_anchoring', [-1 0]);
%!   error ('not refused');
%! catch err
%!   assert (! isempty (strfind (err.message, 'cell.azimuthal_anchoring(1)')), err.message);
%!   assert (! isempty (strfind (err.message, 'J/m^2')), err.message);
%! end
%! try
%!   % A timed step is the seed's lcd_state only; the handle's cells take a drive.
%!   nv_equilibrium (nv_preset ('5CB'), nv_cell ('ips', 4e-6), 1.0, 'dt', 1e-3);
%!   error ('not refused');
%! catch err
%!   assert (! isempty (strfind (err.message, 'nv_dynamics')), err.message);
%! end
%! try
%!   norvane_mex ('model', struct ('options', struct ('pitch', 5), 'call', 'run'));
%!   error ('not refused');
%! catch err
%!   assert (! isempty (strfind (err.message, 'pitch')), err.message);
%! end
