% The .m functions: usage in their help text, and bad arguments refused with
% norvane:argument naming them before the library is called.

%!test
%! % help shows the usage line of every public function.
%! folder = fullfile (getenv ('NORVANE_SOURCE_DIR'), 'matlab');
%! files = dir (fullfile (folder, 'nv_*.m'));
%! assert (! isempty (files));
%! for k = 1:numel (files)
%!   name = files(k).name(1:end - 2);
%!   text = get_help_text (name);
%!   assert (! isempty (strfind (text, upper (name))), [name ': no summary line']);
%!   assert (! isempty (regexp (text, [name '\s*\('], 'once')), [name ': no usage']);
%! end

%!test
%! % A table of (call, the argument the message must name); each raises
%! % norvane:argument.
%! m = nv_preset ('5CB');
%! c = nv_cell ('planar', 5e-6, 'nodes', 21);
%! d = nv_drive ([0 1e-3 2e-3], [0 2 2]);
%! bad_m = @(field, value) setfield (m, field, value);
%! bad_c = @(field, value) setfield (c, field, value);
%! bad_d = @(field, value) setfield (d, field, value);
%! cases = {
%!   @() nv_equilibrium (bad_m ('k11', -1e-12), c, 1),     'material.k11 must be a finite number > 0'
%!   @() nv_equilibrium (bad_m ('k33', NaN), c, 1),        'material.k33 must be a finite number'
%!   @() nv_equilibrium (bad_m ('alpha', [1 2 3]), c, 1),  'material.alpha must hold 6 values'
%!   @() nv_equilibrium (bad_m ('alpha', [-0.006 0.0812 -0.0036 0.0652 0.064 -0.0208]), c, 1), 'rotational viscosity gamma1'
%!   @() nv_equilibrium (bad_m ('eps_delta', -8), c, 1),   'material.eps_delta = -8 breaks eps_parallel'
%!   @() nv_equilibrium (bad_m ('K11', 1e-11), c, 1),      'material.K11 is not a field'
%!   @() nv_equilibrium (m, bad_c ('nodes', -5), 1),       'cell.nodes must be an integer in [2'
%!   @() nv_equilibrium (m, bad_c ('nodes', 'many'), 1),   'cell.nodes must be an integer'
%!   @() nv_equilibrium (m, bad_c ('thickness', 0), 1),    'cell.thickness must be a finite number > 0'
%!   @() nv_equilibrium (m, bad_c ('anchoring', [-1 0]), 1), 'cell.anchoring must be >= 0'
%!   @() nv_equilibrium (m, bad_c ('easy_tilt', [1 NaN]), 1), 'cell.easy_tilt must hold finite values'
%!   @() nv_equilibrium (m, bad_c ('ions', struct ('density', 1, 'mobility', 1e-9, 'diffusion', 0, 'charge', 1)), 1), 'cell.ions(1).diffusion must be > 0'
%!   @() nv_equilibrium (m, bad_c ('ions', struct ('density', 1, 'mobility', 1e-9, 'diffusion', 1e-11, 'charge', 0)), 1), 'cell.ions(1).charge must be a non-zero'
%!   @() nv_equilibrium (m, c, NaN),                       'voltage must be a finite number'
%!   @() nv_equilibrium (m, c, '2 V'),                     'voltage must be a finite number'
%!   @() nv_equilibrium (m, c, 1, 'method', 'newton'),     'method must be one of auto, continuation, relaxation, direct'
%!   @() nv_equilibrium (m, c, 1, 'start', ones (1, 5)),   'start must hold 21 values'
%!   @() nv_equilibrium (m, c, 1, 'solver', nv_solver ('max_passes', 0)), 'solver.max_passes must be an integer in [1'
%!   @() nv_equilibrium (m, c, 1, 'solver', nv_solver ('weight', 2)), 'solver.weight must be in [0, 1]'
%!   @() nv_equilibrium (m, c, 1, 'solver', struct ('tolerence', 1e-9)), 'solver.tolerence is not a field'
%!   @() nv_equilibrium (m, c, 1, 'dt', 1e-3, 'solver', nv_solver ('min_dt', 0)), 'solver.min_dt must be a finite number > 0'
%!   @() nv_equilibrium (m, c, 1, 'voltage', 2),           'voltage'' is not an option'
%!   @() nv_dynamics (m, c, bad_d ('voltages', [0 2])),    'drive.voltages must hold 1 or 3 values'
%!   @() nv_dynamics (m, c, bad_d ('times', [0 NaN 2e-3])), 'drive.times must hold finite values'
%!   @() nv_dynamics (m, c, bad_d ('ac', 'yes')),          'drive.ac must be numeric'
%!   @() nv_dynamics (m, c, d, 'start', struct ('tilt', ones (3, 20))), 'start.tilt must hold 21 values or 3 x 21'
%!   @() nv_dynamics (m, c, d, 'start', struct ('tilts', ones (21, 1))), 'start.tilts is not a field'
%!   @() nv_dynamics (m, c, d, 'solver', nv_solver ('min_dt', -1)), 'solver.min_dt must be a finite number > 0'
%!   @() nv_dynamics (m, c, d, 'integrator', 'rk4'),       'integrator must be ''auto'', ''adaptive'' or ''step-doubling'''
%!   @() nv_dynamics (m, c, nv_drive ([0 1e-3], [2 2], 'dc_offset', 0.5), 'integrator', 'step-doubling'), 'drive.dc_offset: a DC offset on AC instants needs the adaptive integrator'
%!   @() nv_dynamics (m, c, d, 'solver', nv_solver ('rtol', 0)), 'solver.rtol must be in [1e-14, 1]'
%!   @() nv_dynamics (m, c, 42),                           'drive must be a struct'
%!   @() nv_cell ('hybrid', 5e-6),                         'kind must be ''planar'', ''twisted'' or ''homeotropic'''
%!   @() nv_cell ('planar', -1),                           'cell.thickness must be a finite number > 0'
%!   @() nv_preset ('5CC'),                                'material preset must be one of'
%!   @() nv_threshold (m, 'cell'),                         'cell must be a struct'
%!   @() nv_equilibrium (bad_m ('k11', 1), c, 1),          'material.k11 must be in [1e-16, 1e-08]'
%!   @() nv_equilibrium (bad_m ('eps_perp', 1e9), c, 1),   'material.eps_perp must be in (0, 1e+08]'
%!   @() nv_equilibrium (bad_m ('flexo', 1), c, 1),        'material.flexo must be in [-1e-06, 1e-06]'
%!   @() nv_equilibrium (bad_m ('alpha', [-0.006 -0.08 -0.004 1e5 0.06 0]), c, 1), 'material.alpha must hold values in [-10000, 10000]'
%!   @() nv_equilibrium (m, bad_c ('thickness', 5), 1),    'cell.thickness must be in (0, 1]'
%!   @() nv_equilibrium (m, bad_c ('easy_tilt', [88 88]), 1), 'cell.easy_tilt(1) = 88 is beyond a full turn'
%!   @() nv_equilibrium (m, bad_c ('anchoring', [1e4 0]), 1), 'cell.anchoring must hold values in [0, 1000]'
%!   @() nv_equilibrium (m, c, 2e4),                       'voltage must be in [-10000, 10000]'
%!   @() nv_equilibrium (m, c, 1, 'solver', nv_solver ('change_tolerance', 1e-20)), 'solver.change_tolerance must be in [1e-14'
%!   @() nv_equilibrium (m, c, 1, 'solver', nv_solver ('max_passes', 2e6)), 'solver.max_passes must be an integer in [1, 1000000]'
%!   @() nv_dynamics (m, c, bad_d ('voltages', [0 2 2e5])), 'drive.voltages must hold values in [-10000, 10000] (V), got 200000 at instant 3'
%!   @() nv_cell ('planar', 5e-6, 'pretilt', 2),           'pretilt = 2 exceeds pi/2'
%! };
%! for k = 1:rows (cases)
%!   try
%!     cases{k, 1}();
%!     error ('test:noerror', 'case %d (%s): no error raised', k, cases{k, 2});
%!   catch err
%!     if ! strcmp (err.identifier, 'norvane:argument') || isempty (strfind (err.message, cases{k, 2}))
%!       error ('test:message', 'case %d: expected "%s", got %s: %s', k, cases{k, 2}, ...
%!              err.identifier, err.message);
%!     end
%!   end
%! end

%!test
%! % The switching drive: off at t = 0, on from the first step to on_time,
%! % then off; every instant a multiple of the step.
%! d = nv_drive ('switching', 5, 0.01, 0.02, 1e-3);
%! assert (numel (d.times), 31);
%! assert (d.times, 1e-3 * (0:30)');
%! assert (d.voltages', [0, repmat(5, 1, 10), zeros(1, 20)]);
%! % A previous run starts the next one: its last instant is every static
%! % instant's start, so a static solve at the same voltage stays there.
%! m = nv_preset ('5CB');
%! c = nv_cell ('planar', 5e-6, 'nodes', 21);
%! r = nv_dynamics (m, c, nv_drive ([0 0.05 0.1], [2 2 2]));
%! again = nv_dynamics (m, c, nv_drive (0, 2), 'start', r);
%! assert (r.integrator, again.integrator);
%! assert (again.tilt, r.tilt(end, :), 1e-6);

%!test
%! % The default integrator follows the Python layer's choice: adaptive for
%! % every cell, a twisted one with backflow included, and the default run is
%! % the run of the integrator it names.
%! m = nv_preset ('5CB');
%! cases = {nv_cell('twisted', 5e-6, 'nodes', 15), true,  'adaptive'; ...
%!          nv_cell('twisted', 5e-6, 'nodes', 15), false, 'adaptive'; ...
%!          nv_cell('planar', 5e-6, 'nodes', 15),  true,  'adaptive'};
%! for k = 1:rows (cases)
%!   d = nv_drive ([0 1e-3 2e-3], [0 3 3], 'flow', cases{k, 2}, 'flow_y', cases{k, 2});
%!   r = nv_dynamics (m, cases{k, 1}, d);
%!   assert (r.integrator, cases{k, 3});
%!   e = nv_dynamics (m, cases{k, 1}, d, 'integrator', cases{k, 3});
%!   assert (r.tilt, e.tilt);
%! end
