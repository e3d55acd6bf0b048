% The README's Octave example prints what the README says it prints.

%!test
%! root = getenv ('NORVANE_SOURCE_DIR');
%! text = fileread (fullfile (root, 'README.md'));
%! block = regexp (text, 'From the checkout, in Octave:\s*```matlab\n(.*?)```\s*prints\n\n((?:    [^\n]*\n)+)', ...
%!                 'tokens', 'once');
%! assert (numel (block), 2, 'README: the Octave example and its output were not found');
%! code = strrep (block{1}, "addpath('matlab', 'build/matlab');", '');
%! expected = regexprep (block{2}, '^    ', '', 'lineanchors');
%! mex_dir = fileparts (which ('norvane_mex'));
%! old = cd (root);
%! unwind_protect
%!   addpath (fullfile (root, 'matlab'), mex_dir);
%!   printed = evalc (code);
%! unwind_protect_cleanup
%!   cd (old);
%! end_unwind_protect
%! assert (strtrim (printed), strtrim (expected));
