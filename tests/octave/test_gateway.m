% The MEX gateway: every entry point reachable, bad arguments refused with an
% error that names them (and the interpreter going on), the host's arrays
% never written.

%!shared state, run, n, m, start_tilt
%! n = 21;
%! m = 5;
%! easy = pi / 2 - 0.02;
%! start_tilt = easy - 0.5 * sin (pi * (0:n - 1)' / (n - 1));
%! cellargs = struct ('nodes', n, 'thickness', 5e-6, 'elastic', [6.4e-12 3e-12 10e-12], ...
%!                   'viscosity', [-0.0060 -0.0812 -0.0036 0.0652 0.0640 -0.0208], ...
%!                   'dielectric', [7 11], 'easy_tilt', [easy easy]);
%! state = cellargs;
%! state.voltage = 1.5;
%! state.tilt = start_tilt;
%! state.max_passes = 50;
%! state.tolerance = 1e-10;
%! run = cellargs;
%! run.times = (0:m - 1)' * 2e-3;
%! run.voltages = [0; 3; 3; 3; 0];
%! run.tilt = repmat (easy, n, 1);
%! run.twist = zeros (n, 1);
%! run.min_dt = 1e-8;

%!test
%! % Reachable: the three entry points, each giving what the physics of the
%! % cell says.
%! header = fileread (fullfile (getenv ('NORVANE_SOURCE_DIR'), 'include', 'norvane.h'));
%! assert (norvane_mex ('entry_points'), {'lcd_state', 'lcd_dynamics', 'lcd_dynamics_adaptive'});
%! assert (norvane_mex ('version'), regexp (header, 'NORVANE_VERSION "([^"]+)"', 'tokens'){1}{1});
%! s = norvane_mex ('lcd_state', state);
%! assert ([s.volt_ac(1), s.volt_ac(end)], [1.5, 0], 1e-12);
%! assert (all (diff (s.volt_ac) < 0));
%! assert (all (isfinite (s.correction_history(1:3, 2))));
%! d = norvane_mex ('lcd_dynamics', run);
%! assert (size (d.tilt), [n, m]);
%! assert (d.z(end), 5e-6, 1e-18);
%! assert (all (d.pass_counts >= 3));
%! % Switched on at 3 V, the mid-plane tilts away from the easy axis.
%! assert (d.tilt(11, 4) < d.tilt(11, 1) - 0.01);
%! a = norvane_mex ('lcd_dynamics_adaptive', run);
%! assert (a.status, 0);
%! assert (a.steps > 0);
%! assert (a.tilt(11, 4) < a.tilt(11, 1) - 0.01);

%!test
%! % Bad arguments: a table of (entry point, argument, value, what the
%! % message says). Each call must raise norvane:argument naming the
%! % argument; the interpreter goes on to the next.
%! cases = {
%!   'lcd_state',    'nodes',      -3,            'nodes'' must be an integer in [2'
%!   'lcd_state',    'nodes',      1,             'nodes'' must be an integer'
%!   'lcd_state',    'nodes',      20.5,          'nodes'' must be an integer'
%!   'lcd_state',    'nodes',      '21',          'nodes'' must be a real double'
%!   'lcd_state',    'nodes',      NaN,           'nodes'' must be an integer'
%!   'lcd_state',    'nodes',      [21 21],       'nodes'' must be a scalar'
%!   'lcd_state',    'elastic',    [1e-11 1e-11], 'elastic'' must hold 3 values'
%!   'lcd_state',    'elastic',    'abc',         'elastic'' must be a real double'
%!   'lcd_state',    'elastic',    [1e-11 NaN 1e-11], 'elastic'' must hold finite values'
%!   'lcd_state',    'elastic',    [1e-11 1i 1e-11], 'elastic'' must be real'
%!   'lcd_state',    'elastic',    sparse([1e-11 1e-11 1e-11]), 'elastic'' must be a full'
%!   'lcd_state',    'elastic',    int32([1 1 1]), 'elastic'' must be a real double'
%!   'lcd_state',    'viscosity',  [-0.006 -0.08 Inf 0.06 0.06 0], 'viscosity'' must hold finite'
%!   'lcd_state',    'voltage',    NaN,           'voltage'' must be a finite number'
%!   'lcd_state',    'voltage',    {1.5},         'voltage'' must be a real double'
%!   'lcd_state',    'thickness',  -5e-6,         'thickness'' must be > 0'
%!   'lcd_state',    'thickness',  [],            'thickness'' is missing'
%!   'lcd_state',    'tilt',       ones(5, 1),    'tilt'' must hold 21 values'
%!   'lcd_state',    'tilt',       'flat',        'tilt'' must be a real double'
%!   'lcd_state',    'anchoring',  [-1e-5 0],     'anchoring'' must be >= 0'
%!   'lcd_state',    'max_passes', 0,             'max_passes'' must be an integer in [1'
%!   'lcd_state',    'max_passes', 2147483647,    'max_passes'' must be at most 1000000 (NORVANE_MAX_PASSES)'
%!   'lcd_dynamics', 'max_passes', 1000001,       'max_passes'' must be at most 1000000'
%!   'lcd_dynamics_adaptive', 'max_passes', 2147483647, 'max_passes'' must be at most 1000000'
%!   'lcd_dynamics_adaptive', 'change_tolerance', 1e-20, 'change_tolerance'' must be in [1e-14, 1]'
%!   'lcd_dynamics_adaptive', 'change_tolerance', 2, 'change_tolerance'' must be in [1e-14, 1]'
%!   'lcd_dynamics_adaptive', 'min_dt', 1e-300,   'min_dt'' must be at least the advancing time, 0.008 s, over 1e+12'
%!   'lcd_state',    'tolerance',  0,             'tolerance'' must be > 0'
%!   'lcd_state',    'weight',     1.5,           'weight'' must be in [0, 1]'
%!   'lcd_state',    'dt',         Inf,           'dt'' must be a finite number'
%!   'lcd_state',    'elastics',   [1 1 1],       'elastics'' is not an argument'
%!   'lcd_state',    'mobility',   1e-9,          'mobility'' is given without ''density'''
%!   'lcd_state',    'density',    [1 1],         'mobility'' is missing'
%!   'lcd_dynamics', 'times',      [0; NaN; 2e-3; 3e-3; 4e-3], 'times'' must hold finite'
%!   'lcd_dynamics', 'voltages',   [0 3 3],       'voltages'' must hold 5 values'
%!   'lcd_dynamics', 'ac_flags',   [1 1],         'ac_flags'' must hold 1 or 5 values'
%!   'lcd_dynamics', 'tilt',       zeros(5, 21),  'tilt'' must be 21x1 (every instant) or 21x5'
%!   'lcd_dynamics', 'twist',      [],            'twist'' is missing'
%!   'lcd_dynamics', 'flowx',      NaN(21, 5),    'flowx'' must hold finite values'
%!   'lcd_dynamics', 'flow',       2,             'flow'' must be true/false or 0/1'
%!   'lcd_dynamics', 'min_dt',     0,             'min_dt'' must be > 0 (s) when the times advance'
%!   'lcd_dynamics', 'min_dt',     -1,            'min_dt'' must be > 0'
%!   'lcd_dynamics', 'drive_x',    'high',        'drive_x'' must be a real double'
%!   'lcd_dynamics', 'max_steps',  10,            'max_steps'' is not an argument of lcd_dynamics'
%! };
%! for k = 1:rows (cases)
%!   [entry, name, value, expected] = cases{k, :};
%!   if strcmp (entry, 'lcd_state')
%!     args = state;
%!   else
%!     args = run;
%!   end
%!   args.(name) = value;
%!   try
%!     norvane_mex (entry, args);
%!     error ('test:noerror', 'case %d (%s %s): no error raised', k, entry, name);
%!   catch err
%!     if ! strcmp (err.identifier, 'norvane:argument') || isempty (strfind (err.message, ["'" expected]))
%!       error ('test:message', 'case %d (%s %s): got %s: %s', k, entry, name, err.identifier, err.message);
%!     end
%!   end
%! end
%! % Usage errors: no entry point, an unknown one, no struct.
%! fail ('norvane_mex ()', 'first argument must name an entry point');
%! fail ('norvane_mex (3, state)', 'first argument must name an entry point');
%! fail ('norvane_mex (''lcd_steady'', state)', 'unknown entry point ''lcd_steady''');
%! fail ('norvane_mex (''lcd_state'', 1:3)', 'second argument must be a scalar struct');
%! fail ('norvane_mex (''lcd_state'', [state state])', 'second argument must be a scalar struct');

%!test
%! % After the refused calls above the interpreter and the gateway go on: the
%! % same valid call gives the same result bit for bit, and leaves the host's
%! % arrays (shared copy-on-write with their copies) untouched.
%! first = norvane_mex ('lcd_state', state);
%! kept = state.tilt;
%! for k = 1:20
%!   try
%!     bad = state;
%!     bad.nodes = -k;
%!     norvane_mex ('lcd_state', bad);
%!   catch
%!   end
%! end
%! again = norvane_mex ('lcd_state', state);
%! assert (isequaln (first, again));
%! easy = pi / 2 - 0.02;
%! assert (isequal (kept, easy - 0.5 * sin (pi * (0:n - 1)' / (n - 1))));
%! assert (isequal (state.tilt, kept));
%! assert (! isequal (first.tilt, state.tilt));
%! d = norvane_mex ('lcd_dynamics', run);
%! assert (isequal (run.tilt, repmat (pi / 2 - 0.02, n, 1)));
%! assert (! isequal (d.tilt(:, end), run.tilt));

%!test
%! % Ions: species k of lcd_state in column k, and of lcd_dynamics in page k;
%! % the mean density of each species is conserved.
%! args = state;
%! args.density = [2 2];
%! args.mobility = [1e-9 1e-9];
%! args.diffusion = [2.5e-11 2.5e-11];
%! args.charge = [1 -1];
%! args.dt = 1e-3;
%! args.min_dt = 1e-7;
%! s = norvane_mex ('lcd_state', args);
%! assert (size (s.ions), [n, 2]);
%! d = run;
%! d.density = [2 1];
%! d.mobility = [1e-9 1e-9];
%! d.diffusion = [2.5e-11 2.5e-11];
%! d.charge = [1 -1];
%! d.ac_flags = [1 0 0 0 1];
%! out = norvane_mex ('lcd_dynamics', d);
%! assert (size (out.ions), [n, m, 2]);
%! assert (size (out.surface), [2, m, 2]);
%! h = 5e-6 / n;
%! % Charge per species over the cell (every node a volume r = d/N, plus the
%! % electrode-held amounts) stays the mean density times d.
%! for k = 1:2
%!   total = sum (out.ions(:, :, k), 1) * h + sum (out.surface(:, :, k), 1) * 5e-6;
%!   assert (total, repmat (d.density(k) * 5e-6, 1, m), 1e-6 * d.density(k) * 5e-6);
%! end
%! % Under the DC instants the cations move towards the top electrode.
%! assert (out.ions(end, 4, 1) > out.ions(1, 4, 1));

%!test
%! % Hostile values in every argument of a static lcd_state call and of
%! % one-instant calls of both dynamics entry points (static, so no time
%! % stepping whose work grows with the interval): each call returns or
%! % raises norvane:argument, and nothing else happens to the session.
%! hostile = {[], 'x', {1}, struct('a', 1), @sin, int8(1), single(1), true, 1 + 2i, NaN, ...
%!            Inf, -Inf, -1, 0, 1e308, -1e308, 5e-324, zeros(0, 3), ones(2, 2, 2), ...
%!            sparse(1), repmat(1.5, n, 1), repmat(1.5, 1, n + 1)};
%! one = run;
%! one.times = 0;
%! one.voltages = 2;
%! bases = {'lcd_state', state; 'lcd_dynamics', one; 'lcd_dynamics_adaptive', one};
%! returned = 0;
%! for b = 1:rows (bases)
%!   [entry, base] = bases{b, :};
%!   names = [fieldnames(base); {'dt'; 'volt_ac'; 'flowy'; 'charge'; 'weight'; 'surface'; ...
%!                              'max_steps'; 'progress'; 'dc_offsets'}];
%!   for f = 1:numel (names)
%!     for h = 1:numel (hostile)
%!       if strcmp (names{f}, 'dt') && isnumeric (hostile{h}) && isscalar (hostile{h}) ...
%!          && isreal (hostile{h}) && hostile{h} > 0
%!         continue;   % an advancing step: its work is bounded by dt/min_dt only
%!       end
%!       args = base;
%!       args.(names{f}) = hostile{h};
%!       try
%!         out = norvane_mex (entry, args);
%!         assert (isstruct (out));
%!         returned = returned + 1;
%!       catch err
%!         if ! any (strcmp (err.identifier, {'norvane:argument'}))
%!           error ('test:hostile', '%s.%s = value %d: %s: %s', entry, names{f}, h, ...
%!                  err.identifier, err.message);
%!         end
%!       end
%!     end
%!   end
%! end
%! % Some hostile values are valid arguments (1e308 V, an empty optional).
%! assert (returned > 0);
