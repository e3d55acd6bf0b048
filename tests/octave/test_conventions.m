%!test
%! % A planar or twisted cell's pretilt is measured from the plates, a
%! % homeotropic one's from the normal, each up to 45 degrees: the easy tilt
%! % (from the normal) of each kind at the edges and inside.
%! for kind = {'planar', 'twisted', 'homeotropic'}
%!   for degrees = [0 2 30 45]
%!     c = nv_cell (kind{1}, 5e-6, 'pretilt', deg2rad (degrees));
%!     if strcmp (kind{1}, 'homeotropic')
%!       want = deg2rad (degrees);
%!     else
%!       want = pi / 2 - deg2rad (degrees);
%!     end
%!     assert (c.easy_tilt, [want want], 1e-15);
%!   end
%! end

%!test
%! % Past 45 degrees: refused, saying what the value means and what to write.
%! cases = {
%!   'homeotropic', 88, {'(88°) is more than 45° from the cell normal', ...
%!                       'lies 2° from the plates', '''pretilt'', deg2rad(2)'}
%!   'homeotropic', 60, {'from the cell normal', 'lies 30° from the plates', 'nv_cell(''planar'''}
%!   'planar',      60, {'(60°) is more than 45° out of the plates', 'lies 30° from the normal', ...
%!                       'nv_cell(''homeotropic'', d, ''pretilt'', deg2rad(30))'}
%!   'twisted',     80, {'a twisted cell''s pretilt is measured from the plates', 'deg2rad(10)'}
%! };
%! for k = 1:rows (cases)
%!   [kind, degrees, words] = cases{k, :};
%!   try
%!     nv_cell (kind, 5e-6, 'pretilt', deg2rad (degrees));
%!     error ('test:noerror', '%s %g: no error raised', kind, degrees);
%!   catch err
%!     assert (err.identifier, 'norvane:argument');
%!     for w = words
%!       assert (! isempty (strfind (err.message, w{1})), ...
%!               sprintf ('%s %g: "%s" not in: %s', kind, degrees, w{1}, err.message));
%!     end
%!   end
%! end
%! % The homeotropic 88 degrees written as advised is the VA cell meant.
%! c = nv_cell ('homeotropic', 5e-6, 'pretilt', deg2rad (2));
%! assert (c.easy_tilt, deg2rad ([2 2]), 1e-15);

%!test
%! % Degrees are refused; a homeotropic 88 also learns its reference.
%! try
%!   nv_cell ('homeotropic', 5e-6, 'pretilt', 88);
%!   error ('test:noerror', 'no error raised');
%! catch err
%!   assert (! isempty (strfind (err.message, 'exceeds pi/2: the pretilt is in radians')));
%!   assert (! isempty (strfind (err.message, '''pretilt'', deg2rad(2)')));
%! end
