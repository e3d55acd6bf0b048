% A two-dimensional cross-section through the gateway's model handle
% (dimensions = 2): an FFS cell set by name gives the Python layer's
% director, potential and energy bit for bit (both make the same library
% calls), and an option the cross-section does not model is refused by name.

%!shared py, o
%! out = [tempname() '.txt'];
%! script = fullfile (getenv ('NORVANE_SOURCE_DIR'), 'tests', 'octave', 'cell2d_reference.py');
%! [status, text] = system (sprintf ('"%s" "%s" "%s"', getenv ('NORVANE_PYTHON'), script, out));
%! assert (status, 0, text);
%! py = containers.Map ();
%! lines = strsplit (strtrim (fileread (out)), "\n");
%! delete (out);
%! for k = 1:numel (lines)
%!   parts = strsplit (strtrim (lines{k}));
%!   py(parts{1}) = str2double (parts(2:end))(:);
%! end
%! mat = py('material');
%! plates = py('plates');
%! strips = reshape (py('strips'), 3, []);
%! layer = py('layer');
%! o = struct ('dimensions', 2, 'columns', 12, 'nodes', 7, 'period', py('period'), ...
%!             'thickness', 4e-6, 'k11', mat(1), 'k22', mat(2), 'k33', mat(3), ...
%!             'alpha2', mat(4), 'alpha3', mat(5), 'eps_perp', mat(6), 'eps_delta', mat(7), ...
%!             'easy_tilt', plates(1:2), 'wall_twist', plates(3:4), ...
%!             'tilt_anchoring', [0; 1e-4], 'azimuthal_anchoring', [0; 2e-5], ...
%!             'layers_below', 1, 'layer_thickness', layer(1), ...
%!             'layer_permittivity', layer(2), 'layer_cells', layer(3), ...
%!             'electrodes', 2, 'electrode_interface', strips(1, :)', ...
%!             'electrode_x0', strips(2, :)', 'electrode_width', strips(3, :)', ...
%!             'electrode_role', [0; 1]);

%!test
%! e = o;
%! e.voltages = 4.0;
%! e.tolerance = 1e-10;
%! e.ramp_steps = 2;
%! out = norvane_mex ('model', struct ('options', e, 'call', 'equilibrium'));
%! assert (out.status, 0);
%! assert (size (out.x), [12, 1]);
%! assert (size (out.z), [7, 1]);
%! assert (isequal (out.director, py('equilibrium.director')));
%! assert (isequal (out.potential, py('equilibrium.potential')));
%! assert (isequal (out.energy, py('equilibrium.energy')));
%! % Switched: the mid-depth director over the strip edge has left the rubbing.
%! n = reshape (out.director, 3, 12, 7);
%! assert (abs (atan2 (n(2, 3, 4), n(1, 3, 4)) - o.wall_twist(1)) > 0.1);

%!test
%! r = o;
%! r.instants = 3;
%! r.times = [0; 1e-3; 3e-3];
%! r.voltages = [4; 4; 4];
%! r.rtol = 1e-3;
%! out = norvane_mex ('model', struct ('options', r, 'call', 'run'));
%! assert (out.status, 0);
%! assert (out.reached, 3);
%! assert (out.steps, py('run.steps'));
%! assert (isequal (out.director, py('run.director')));
%! assert (isequal (out.energy, py('run.energy')));

%!test
%! bad = o;
%! bad.flow = 1;
%! try
%!   norvane_mex ('model', struct ('options', bad, 'call', 'equilibrium'));
%!   error ('not refused');
%! catch err
%!   assert (err.identifier, 'norvane:refused');
%!   assert (! isempty (strfind (err.message, 'flow = 1: a two-dimensional cell')));
%! end
