function s = nv_solver(varargin)
%NV_SOLVER  Controls of the library's solver, with defaults.
%   s = nv_solver() returns the defaults; s = nv_solver(NAME, VALUE, ...)
%   changes some. The fields of the Python package's Solver:
%     max_passes        pass limit of one solve (passes over all equations), 100
%     tolerance         bound on every equation's correction norm sqrt(sum x^2)/N, 1e-9
%     min_dt            shortest step the time integration may take, s, 1e-9
%     change_tolerance  step doubling: bound on the relative difference of a whole
%                       step and two half steps, 1e-4
%     weight            step doubling: weight of the new time level (1 = implicit), 1
%     rtol              adaptive integrator: relative local error allowed per step,
%                       each field against its own scale, 1e-4
%     max_steps         adaptive integrator: steps a run may take, 0 = the library's
%                       default work bound, 0
%
%   The bounds of these values are the library's (the table of
%   include/norvane.h, the same in the Python package): max_passes at most
%   NORVANE_MAX_PASSES; rtol in [NORVANE_MIN_RTOL, NORVANE_MAX_RTOL]; an
%   adaptive run advancing at most NORVANE_MAX_FLOOR_STEPS times min_dt.
%   Without max_steps an adaptive run stops (status 'step budget') once
%   NORVANE_FORCED_STEPS or more of its steps, and more than half of them,
%   were decided by min_dt rather than rtol; any run after
%   NORVANE_PASS_ALLOWANCE Newton passes plus NORVANE_PASSES_PER_STEP per step.
%
%   See also NV_EQUILIBRIUM, NV_DYNAMICS.
  s = struct('max_passes', 100, 'tolerance', 1e-9, 'min_dt', 1e-9, ...
             'change_tolerance', 1e-4, 'weight', 1.0, 'rtol', 1e-4, 'max_steps', 0);
  if mod(nargin, 2) ~= 0
    error('norvane:argument', 'nv_solver: options come as NAME, VALUE pairs');
  end
  for k = 1:2:nargin
    if ~(ischar(varargin{k}) && isfield(s, varargin{k}))
      error('norvane:argument', 'nv_solver: %s is not a solver control (%s)', ...
            num2str(varargin{k}), strjoin(fieldnames(s)', ', '));
    end
    s.(varargin{k}) = varargin{k + 1};
  end
end
