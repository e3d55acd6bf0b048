function s = check_solver(s, advancing, who)
% The solver controls with defaults filled in (see nv_solver), checked.
  if isempty(s)
    s = struct();
  end
  if ~(isstruct(s) && isscalar(s))
    fail(who, 'solver must be a struct (see nv_solver), got %s', describe(s));
  end
  defaults = nv_solver();
  refuse_unknown(s, fieldnames(defaults)', 'solver', who);
  s = fill_defaults(s, defaults);
  L = limits();
  s.max_passes = integer_scalar(s.max_passes, 'solver.max_passes', 1, who);
  if s.max_passes > L.MAX_PASSES
    fail(who, 'solver.max_passes must be an integer in [1, %d], got %d', L.MAX_PASSES, s.max_passes);
  end
  s.tolerance = positive_scalar(s.tolerance, 'solver.tolerance', '', who);
  s.change_tolerance = ranged(s.change_tolerance, 'solver.change_tolerance', ...
                              ' (relative difference)', L.MIN_RELATIVE_TOLERANCE, Inf, false, who);
  s.weight = finite_scalar(s.weight, 'solver.weight', '', who);
  if ~(s.weight >= 0 && s.weight <= 1)
    fail(who, 'solver.weight must be in [0, 1], got %g', s.weight);
  end
  if advancing
    s.min_dt = positive_scalar(s.min_dt, 'solver.min_dt', ...
        ' (s) when the times advance (step doubling splits steps down to it)', who);
  else
    s.min_dt = ranged(s.min_dt, 'solver.min_dt', ' (s; > 0 when the times advance)', 0, Inf, ...
                      false, who);
  end
  s.rtol = ranged(s.rtol, 'solver.rtol', ' (relative local error per step)', ...
                  L.MIN_RELATIVE_TOLERANCE, L.MAX_RTOL, false, who);
  s.max_steps = finite_scalar(s.max_steps, 'solver.max_steps', ...
                              ' (steps a run may take, 0 = the library''s default work bound)', who);
  if s.max_steps ~= floor(s.max_steps)
    fail(who, 'solver.max_steps must be an integer (0 = the library''s default work bound), got %g', s.max_steps);
  end
end
