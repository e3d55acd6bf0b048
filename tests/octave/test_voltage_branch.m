% nv_voltage_branch and the gateway's branch command (norvane_trace_branch):
% the arguments refused with their names before the library is called, the
% library's refusals carried back with the handle's message, the progress
% handle that sees every point and may stop the trace or fail inside it,
% and the loop of an achiral cell twisted beyond half a turn reported
% rather than followed.

%!shared m, stn
%! m = nv_preset ('5CB');
%! m.k11 = 6.4e-12; m.k22 = 3.2e-12; m.k33 = 12.8e-12;
%! stn = nv_cell ('twisted', 5e-6, 'twist', 240 * pi / 180, 'nodes', 61, 'pretilt', 5 * pi / 180);
%! m.pitch = stn.thickness * (stn.nodes - 1) / stn.nodes / 0.5;

%!test
%! % Each bad argument is named in the error, with its unit where it has one.
%! bad = {{m, stn, [1.0, NaN]}, 'voltages(2)';
%!        {m, stn, 1.0, 'v_end', Inf}, 'v_end';
%!        {m, stn, 1.0, 'pitch', Inf}, 'pitch';
%!        {m, stn, 1.0, 'progress', 3}, 'progress';
%!        {setfield(m, 'flexo', 1e-11), stn, 1.0}, 'flexoelectric'};
%! for k = 1:rows (bad)
%!   try
%!     nv_voltage_branch (bad{k, 1}{:});
%!     error ('not refused: %s', bad{k, 2});
%!   catch err
%!     assert (! isempty (strfind (err.message, bad{k, 2})), err.message);
%!   end
%! end

%!test
%! % The gateway checks its struct before a handle exists, and a refusal of
%! % the library (a two-node grid) comes back with the handle's message.
%! o = struct ('nodes', 31, 'thickness', 5e-6);
%! calls = {struct('options', o, 'v_end', 1, 'extra', 1), 'extra';
%!          struct('options', o), 'v_end';
%!          struct('options', o, 'v_end', 1, 'voltages', [1 NaN]), 'voltages';
%!          struct('options', struct('nodez', 31), 'v_end', 1), 'nodez';
%!          struct('options', o, 'v_end', 1, 'progress', 'f'), 'progress';
%!          struct('options', setfield(o, 'nodes', 2), 'v_end', 1), 'nodes'};
%! for k = 1:rows (calls)
%!   try
%!     norvane_mex ('branch', calls{k, 1});
%!     error ('not refused: %s', calls{k, 2});
%!   catch err
%!     assert (! isempty (strfind (err.message, calls{k, 2})), err.message);
%!   end
%! end
%! assert (strcmp (err.identifier, 'norvane:refused'), err.identifier);

%!test
%! % The progress handle sees every accepted point, rising in count; a true
%! % answer stops the trace short of v_end, keeping what it has; an error in
%! % it stops the trace and reaches the caller with its own message.
%! full = nv_voltage_branch (m, stn, [1.0 1.2], 'v_end', 1.8);
%! assert (full.reached_end);
%! part = nv_voltage_branch (m, stn, [1.0 1.2], 'v_end', 1.8, ...
%!                           'progress', @(v, points) points >= 5);
%! assert (! part.reached_end);
%! assert (numel (part.voltages), 5);
%! assert (isequal (part.voltages, full.voltages(1:5)));
%! try
%!   nv_voltage_branch (m, stn, 1.0, 'progress', @(v, points) error ('my:own', 'bad at %g V', v));
%!   error ('not raised');
%! catch err
%!   assert (strcmp (err.identifier, 'my:own'), err.identifier);
%!   assert (! isempty (strfind (err.message, 'bad at')), err.message);
%! end
%! % The same call afterwards is whole again (no failure left behind).
%! again = nv_voltage_branch (m, stn, [1.0 1.2], 'v_end', 1.8);
%! assert (isequal (again.tilt, full.tilt));

%!test
%! % Without pitch a 240-degree cell's branch falls back past its turning
%! % point toward an unstable field-free state: reported, with the states
%! % the curve has.
%! achiral = m;
%! achiral.pitch = [];
%! b = nv_voltage_branch (achiral, stn, [0.5 1.0], 'v_end', 3.0);
%! assert (b.returned);
%! assert (! b.reached_end);
%! % An explicit pitch overrides the material's: the chiral cell's curve.
%! chiral = nv_voltage_branch (achiral, stn, 1.0, 'pitch', m.pitch, 'v_end', 1.8);
%! assert (chiral.reached_end && ! chiral.returned);
