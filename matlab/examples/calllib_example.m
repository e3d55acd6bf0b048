% Calling libNorvane.so from MATLAB with loadlibrary/calllib, without the MEX
% gateway: the library's header is loaded as it is, every argument is a
% pointer (libpointer), and [] stands for a pointer the library does not read.
% MATLAB only (Octave has no loadlibrary). Nothing here checks the arguments:
% wrong counts or sizes reach the library as they are, so keep to the element
% counts that include/norvane.h gives for each pointer.
%
% Run from the checkout after building the library (build/libNorvane.so).

root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
if ~libisloaded('libNorvane')
  loadlibrary(fullfile(root, 'build', 'libNorvane.so'), fullfile(root, 'include', 'norvane.h'));
end
i32 = @(v) libpointer('int32Ptr', int32(v));
dbl = @(v) libpointer('doublePtr', double(v));

% 5CB, a 5 um planar cell with a 2 degree pretilt, 41 nodes.
N = 41;
easy = pi / 2 - 2 * pi / 180;
thickness = dbl(5e-6);
elastic = dbl([6.4e-12, 3e-12, 10e-12]);
viscosity = dbl([-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, -0.0208]);
dielectric = dbl([7, 11]);
zeros2 = dbl([0, 0]);
easy_tilt = dbl([easy, easy]);
max_passes = 200;

% The equilibrium at 2 V, followed up from 0 V in steps of 0.05 V (a static
% solve is one Newton iteration: start each from the last).
tilt = dbl(repmat(easy, 1, N));
volt_ac = dbl(zeros(1, N));
for v = 0:0.05:2
  volt_dc = dbl(zeros(1, N));
  flowx = dbl(zeros(1, N));
  flowy = dbl(zeros(1, N));
  residual = dbl(nan(1, 2 * max_passes));
  correction = dbl(nan(1, 2 * max_passes));
  calllib('libNorvane', 'lcd_state', ...
          i32(N), dbl(0), dbl(v), [], thickness, elastic, viscosity, [], ...      %  1- 8
          dielectric, zeros2, zeros2, easy_tilt, zeros2, zeros2, dbl(0), dbl(0), ... %  9-16
          i32(0), [], [], [], [], [], [], [], ...                                 % 17-24
          tilt, [], volt_ac, volt_dc, flowx, flowy, [], [], ...                   % 25-32
          i32(max_passes), dbl(1e-9), dbl(1e-9), dbl(1e-4), dbl(1), ...           % 33-37
          residual, correction);                                                  % 38-39
end
fprintf('mid-plane tilt at 2 V: %.4f rad\n', tilt.Value((N + 1) / 2));

% A switching transient through lcd_dynamics: M instants, profiles N x M
% (instant-major, one column per instant).
M = 101;
times = (0:M - 1) * 1e-3;
voltages = [0, repmat(2.0, 1, 50), zeros(1, 50)];
profile = @(v) dbl(repmat(v, N, M));
t = profile(easy);
z = dbl(zeros(1, N));
dz = dbl(zeros(1, N));
passes = i32(zeros(1, M));
calllib('libNorvane', 'lcd_dynamics', ...
        i32(N), i32(M), dbl(times), dbl(voltages), dbl(ones(1, M)), thickness, ...    %  1- 6
        elastic, viscosity, i32(0), i32(0), dielectric, zeros2, zeros2, easy_tilt, ... %  7-14
        zeros2, zeros2, dbl(zeros(1, M)), dbl(zeros(1, M)), i32(0), [], [], [], ...   % 15-22
        [], [], z, dz, t, profile(0), profile(0), profile(0), profile(0), ...         % 23-31
        profile(0), [], [], i32(100), dbl(1e-9), dbl(1e-7), dbl(1e-4), dbl(1), ...    % 32-39
        passes);                                                                     % 40
tilt_t = reshape(t.Value, N, M);
fprintf('mid-plane tilt after 50 ms on: %.4f rad\n', tilt_t((N + 1) / 2, 51));
unloadlibrary('libNorvane');
