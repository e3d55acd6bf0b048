% The .m functions against the Python layer (python/norvane) on the same
% cells: the Python results are computed when the test runs
% (python_reference.py) and read back at full precision. Both layers make the
% same library calls with the same arguments, so results agree to round-off,
% and most of them bit for bit.

%!shared py
%! out = [tempname() '.txt'];
%! script = fullfile (getenv ('NORVANE_SOURCE_DIR'), 'tests', 'octave', 'python_reference.py');
%! [status, text] = system (sprintf ('"%s" "%s" "%s"', getenv ('NORVANE_PYTHON'), script, out));
%! assert (status, 0, text);
%! py = containers.Map ();
%! lines = strsplit (strtrim (fileread (out)), "\n");
%! delete (out);
%! for k = 1:numel (lines)
%!   parts = strsplit (strtrim (lines{k}));
%!   values = str2double (parts(2:end));
%!   if any (isnan (values))
%!     py(parts{1}) = parts(2:end);
%!   else
%!     py(parts{1}) = values(:);
%!   end
%! end

%!test
%! % Presets: the same names and, field by field, the same numbers; and
%! % nv_preset.m and the bounds of the checks are what generate.py writes
%! % from the Python package now.
%! assert (nv_preset (), py('preset_names'));
%! for name = nv_preset ()
%!   m = nv_preset (name{1});
%!   got = [m.k11, m.k22, m.k33, m.alpha, m.eps_perp, m.eps_delta, m.flexo, m.n_o, m.n_e]';
%!   assert (isequal (got, py(['preset.' name{1}])), name{1});
%! end
%! fresh = tempname ();
%! root = getenv ('NORVANE_SOURCE_DIR');
%! [status, text] = system (sprintf ('"%s" "%s" "%s"', getenv ('NORVANE_PYTHON'), ...
%!                          fullfile (root, 'matlab', 'generate.py'), fresh));
%! assert (status, 0, text);
%! for file = {'nv_preset.m', fullfile('private', 'limits.m')}
%!   generated = fileread (fullfile (fresh, file{1}));
%!   assert (strcmp (generated, fileread (fullfile (root, 'matlab', file{1}))), true, ...
%!           ['matlab/' file{1} ' is stale: run matlab/generate.py']);
%! end
%! confirm_recursive_rmdir (false, 'local');
%! rmdir (fresh, 's');

%!test
%! % Equilibria along the default path: a planar cell (lcd_state, voltage
%! % continuation), a twisted cell (lcd_dynamics static solves) and a
%! % homeotropic cell of negative anisotropy.
%! m = nv_preset ('5CB');
%! r = nv_equilibrium (m, nv_cell ('planar', 5e-6, 'nodes', 41), 2.0);
%! assert (r.method, py('planar.method'){1});
%! assert ([r.passes; r.solves], py('planar.passes_solves'));
%! assert (r.tilt, py('planar.tilt'), 1e-14);
%! assert (r.volt_ac, py('planar.volt_ac'), 1e-14);
%! assert (isequal (r.z, py('planar.z')));
%! % Far past the threshold (20 V, 25 V_th) the ramp's steps grow.
%! high = nv_equilibrium (m, nv_cell ('planar', 5e-6, 'nodes', 41), 20.0);
%! assert (high.solves, py('high.solves'));
%! assert (high.solves < 0.5 * 20 / 0.025);
%! assert (high.tilt, py('high.tilt'), 1e-14);
%! % A timed step of 2 ms at 0 V from there: the cell relaxes towards the easy axis.
%! step = nv_equilibrium (m, nv_cell ('planar', 5e-6, 'nodes', 41), 0.0, 'start', r, 'dt', 2e-3);
%! assert (step.tilt, py('planar_step.tilt'), 1e-14);
%! assert (step.tilt(21) > r.tilt(21) + 0.01);
%! r = nv_equilibrium (m, nv_cell ('twisted', 5e-6, 'nodes', 21), 2.5);
%! assert (r.method, py('twisted.method'){1});
%! assert (r.tilt, py('twisted.tilt'), 1e-14);
%! assert (r.twist, py('twisted.twist'), 1e-14);
%! % Within 10 % of its threshold the twisted cell relaxes in time instead.
%! twisted = nv_cell ('twisted', 5e-6, 'nodes', 21);
%! near = 1.05 * nv_threshold (m, twisted);
%! assert (near, py('near.voltage'), 4 * eps (near));
%! r = nv_equilibrium (m, twisted, py('near.voltage'));
%! assert (r.method, py('near.method'){1});
%! assert ([r.settle_time; r.solves], py('near.settle_time_solves'));
%! assert (r.tilt, py('near.tilt'), 1e-14);
%! assert (r.twist, py('near.twist'), 1e-14);
%! r = nv_equilibrium (nv_preset ('negative'), nv_cell ('homeotropic', 5e-6, 'nodes', 21), 4.0);
%! assert (r.tilt, py('va.tilt'), 1e-14);
%! % The deformed branch, not the undeformed state: the mid-plane has turned.
%! assert (r.tilt(11) > 1.0);

%!test
%! % Weak anchoring, where the surface row switches form: the ramp stalls and
%! % relaxation finishes it, hovering without an equilibrium at 1.15 V and
%! % settling at 1.3 V, as in Python.
%! m = nv_preset ('5CB');
%! band = nv_cell ('planar', 4e-6, 'nodes', 21, 'anchoring', [1e-5 1e-5]);
%! warning ('off', 'norvane:convergence', 'local');
%! for row = {'band_in', 1.15; 'band_past', 1.3}'
%!   [key, voltage] = row{:};
%!   r = nv_equilibrium (m, band, voltage);
%!   assert (r.method, py([key '.method']){1});
%!   assert ([double(r.converged); r.stalled_at; r.settle_time; r.solves], ...
%!           py([key '.numbers']), 1e-14);
%!   assert (r.tilt, py([key '.tilt']), 1e-14);
%! end
%! % What the comparison covers: the ramp stalled, 1.15 V did not settle, 1.3 V did.
%! assert (py('band_in.numbers')(1) == 0 && py('band_past.numbers')(1) == 1);

%!test
%! % Thresholds and relaxation times: weak anchoring (critical mode of the
%! % discrete cell) and a homeotropic cell (bend).
%! weak = nv_cell ('planar', 4e-6, 'nodes', 21, 'anchoring', [1e-5 2e-5]);
%! e7 = nv_preset ('E7');
%! assert ([nv_threshold(e7, weak); nv_relaxation_time(e7, weak)], ...
%!         py('weak.threshold_relaxation'), 1e-15 * py('weak.threshold_relaxation'));
%! va = nv_cell ('homeotropic', 5e-6, 'nodes', 21);
%! neg = nv_preset ('negative');
%! assert ([nv_threshold(neg, va); nv_relaxation_time(neg, va)], ...
%!         py('va.threshold_relaxation'), 1e-15 * py('va.threshold_relaxation'));
%! % Weak anchoring lowers the threshold below the fixed one.
%! assert (nv_threshold (e7, weak) < nv_threshold (e7, nv_cell ('planar', 4e-6)));

%!function same_run (r, py, label)
%!  % Every field of every instant equal to Python's, bit for bit.
%!  for field = {'tilt', 'twist', 'volt_ac', 'volt_dc', 'flowx', 'flowy'}
%!    got = r.(field{1}).';   % instant-major, as Python ravels instants x nodes
%!    assert (isequal (got(:), py([label '.' field{1}])), [label '.' field{1}]);
%!  end
%!  ions_py = permute (r.ions, [2 1 3]);      % node, instant, species
%!  assert (isequal (ions_py(:), py([label '.ions'])));
%!  surface_py = permute (r.surface, [2 1 3]);
%!  assert (isequal (surface_py(:), py([label '.surface'])));
%!  assert (isequal (r.pass_counts, py([label '.pass_counts'])));
%!  assert (isequal ([r.z; r.dz], py([label '.z_dz'])));
%!endfunction

%!test
%! % A run with every equation: twist, flow along x and y, two ion species
%! % (one with electrode-held amounts), flexoelectricity, weak anchoring at
%! % one plate, AC and DC instants, a repeated (static) instant and pressure
%! % gradients. Every field of every instant equals Python's bit for bit.
%! m = nv_preset ('5CB', 'flexo', 1.5e-11);
%! ions = struct ('density', {2.0, 2.0}, 'mobility', {1e-9, 5e-10}, ...
%!                'diffusion', {2.5e-11, 1.25e-11}, 'charge', {1, -1}, 'surface', {[0 0], [0.1 0.2]});
%! c = nv_cell ('twisted', 5e-6, 'nodes', 21, 'ions', ions, 'anchoring', [1e-4 0]);
%! times = [0 1e-4 3e-4 1e-3 3e-3 3e-3 5e-3 1e-2];
%! drive = nv_drive (times, [0 3 3 3 1 1 0 0], 'ac', [1 1 1 0 0 1 1 0], ...
%!                   'drive_x', [0 10 20 30 40 50 50 50], 'drive_y', 10, 'flow', true, 'flow_y', true);
%! warning ('off', 'norvane:convergence', 'local');
%! r = nv_dynamics (m, c, drive, 'solver', nv_solver ('min_dt', 1e-8), 'integrator', 'step-doubling');
%! same_run (r, py, 'full');
%! % The run exercised what it claims: flows, a DC potential, moving ions.
%! assert (max (abs (r.flowy(:))) > 0 && max (abs (r.volt_dc(4, :))) > 0);
%! assert (any (abs (diff (r.ions(5, :, 1))) > 1e-3));
%! % The same cell through the adaptive integrator with a DC offset under the
%! % AC drive, once the Python layer has it.
%! if py.isKey ('adaptive.tilt')
%!   drive.dc_offset = 0.25;
%!   r = nv_dynamics (m, c, drive, 'solver', nv_solver ('min_dt', 1e-10), 'integrator', 'adaptive');
%!   same_run (r, py, 'adaptive');
%!   assert (r.steps, py('adaptive.steps'));
%!   % The offset holds the bottom electrode's DC potential on the AC instants.
%!   assert (r.volt_dc(r.ac, 1), repmat (0.25, nnz (r.ac), 1), 1e-12);
%! end

%!test
%! % Cells through the library's model handle: a chiral twisted cell (auto:
%! % relaxation), a chiral planar cell whose weak azimuthal anchoring lets
%! % the pitch twist it (auto: continuation), an in-plane cell (the field
%! % across its gap ramped) and a planar cell under an in-plane field at an
%! % angle to its rubbing (the field ramped with the voltage), and a ramp
%! % made to stall at its first step, finished by relaxation. Both hosts make the same static solves and runs
%! % on the handle in the same order with the same scalar arithmetic between
%! % them, so every profile agrees bit for bit.
%! m = nv_preset ('5CB');
%! chiral = m;
%! chiral.pitch = 20e-6;
%! weak = chiral;
%! weak.pitch = -12e-6;
%! cases = {'chiral_tn', chiral, nv_cell('twisted', 5e-6, 'nodes', 21), 2.5;
%!          'chiral_weak', weak, nv_cell('planar', 5e-6, 'nodes', 21, ...
%!                                      'azimuthal_anchoring', [2e-6 5e-6]), 2.0;
%!          'ips', m, nv_cell('ips', 4e-6, 'nodes', 21), 5.0;
%!          'field', m, nv_cell('planar', 4e-6, 'nodes', 21), 1.0;
%!          'chiral_stall', chiral, nv_cell('twisted', 5e-6, 'nodes', 21), 2.5};
%! options = struct ('field', {{'field', [2e5 4e5]}}, 'chiral_stall', ...
%!                   {{'method', 'continuation', 'step', 2.5, 'min_step', 1.5}});
%! for k = 1:rows (cases)
%!   [label, material, c, v] = cases{k, :};
%!   extra = {};
%!   if isfield (options, label)
%!     extra = options.(label);
%!   end
%!   r = nv_equilibrium (material, c, v, extra{:});
%!   assert (r.method, py([label '.method']){1}, label);
%!   stall = [r.stalled_at, NaN](1);
%!   settle_time = [r.settle_time, NaN](1);
%!   expect = py([label '.stall']);
%!   if iscell (expect)  % a line holding nan is kept as text
%!     expect = str2double (expect)(:);
%!   end
%!   assert (isequaln ([stall; settle_time], expect), label);
%!   assert ([r.passes; r.solves; r.converged], py([label '.numbers']), label);
%!   for field = {'tilt', 'twist', 'volt_ac', 'flowx', 'flowy'}
%!     assert (isequal (r.(field{1}), py([label '.' field{1}])), [label '.' field{1}]);
%!   end
%! end
%! % The weak azimuthal anchoring gives in to the chiral torque: the planar
%! % cell twists (against the sign of its negative pitch) instead of staying
%! % at its easy azimuth.
%! r = nv_equilibrium (weak, cases{2, 3}, 0.5);
%! assert (r.twist(end) - r.twist(1) < -0.1);

%!test
%! % The branch of a 240 degree supertwisted cell (K33/K11 = 2, d/p = 0.5)
%! % through its turning points, as Python's voltage_branch traces it: the
%! % same norvane_trace_branch call on a handle with the same options, so
%! % the curve, its turning points, the hysteresis and every state at the 17
%! % voltages agree bit for bit.
%! cells = py('stn.cell');
%! m = nv_preset ('5CB');
%! m.k11 = 6.4e-12; m.k22 = 3.2e-12; m.k33 = 12.8e-12;
%! m.pitch = cells(5);
%! c = nv_cell ('twisted', 5e-6, 'twist', 240 * pi / 180, 'nodes', 61);
%! c.easy_tilt = cells(1:2)';
%! c.wall_twist = cells(3:4)';
%! b = nv_voltage_branch (m, c, py('stn.asked'));
%! assert (isequal (b.voltages, py('stn.voltages')));
%! assert (isequal (b.arclength, py('stn.arclength')));
%! assert (isequal (reshape (b.tilt.', [], 1), py('stn.tilt')));
%! assert (isequal (reshape (b.twist.', [], 1), py('stn.twist')));
%! assert (isequal (double (b.stable), py('stn.stable')));
%! assert (isequal (b.turning_voltages, py('stn.turning_voltages')));
%! assert (isequal ([b.switch_up; b.switch_down; b.jacobians], py('stn.switch')));
%! counts = cellfun (@numel, b.states);
%! assert (isequal (counts, py('stn.state_counts')));
%! assert (isequal (vertcat (b.rising.tilt), py('stn.rising.tilt')));
%! assert (isequal (vertcat (b.rising.twist), py('stn.rising.twist')));
%! assert (isequal (vertcat (b.falling.tilt), py('stn.falling.tilt')));
%! assert (isequal (vertcat (b.falling.twist), py('stn.falling.twist')));
%! assert (isequal (vertcat (b.unstable.tilt), py('stn.unstable.tilt')));
%! % An S: three states inside the hysteresis, switch_up above switch_down,
%! % the rising sweep on the lower branch and the falling one on the upper
%! % there, the unstable state's mid-plane tilt between them.
%! inside = find (counts == 3);
%! assert (! isempty (inside) && all (counts(counts ~= 3) == 1));
%! assert (b.switch_up > b.switch_down);
%! assert (all (b.asked(inside) > b.switch_down & b.asked(inside) < b.switch_up));
%! for k = inside'
%!   mid = [b.rising(k).tilt(31), b.unstable(k).tilt(31), b.falling(k).tilt(31)];
%!   assert (mid(1) > mid(2) && mid(2) > mid(3), sprintf ('voltage %g', b.asked(k)));
%! end
