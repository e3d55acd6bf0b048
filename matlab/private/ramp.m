function r = ramp(material, cell, voltage, solver, step, min_step, tilt, twist, v0, settle, ...
                  settle_tolerance, extra)
% Static solves from (tilt, twist) at v0 to VOLTAGE, each from the last
% accepted result, the step halved where a solve fails, jumps, or bends the
% tilt outside the range between the easy tilt and the field direction.
% Where the ramp cannot go on, it is finished by relaxation.
  JUMP = 0.25;            % rad: a larger change in one step has left the branch
  SIDE_MARGIN = 1e-3;     % rad
  MAX_FAILURES = 12;      % failed steps within one whole step before the ramp stalls
  % A step that changes the profile by less than GROW_CHANGE rad doubles the
  % next one, beyond STEP, once the ramp is past 4 times the threshold of a
  % cell whose tilt is fixed at the plates: there the profile hardly moves
  % (a weak-anchoring surface can reach the switch of its surface row at any
  % voltage, and a long step past it lands on another state).
  GROW_CHANGE = 0.02;
  fixed = ~any(cell.anchoring);
  v_th = threshold_of(material, cell);
  symmetric = holds_undeformed(material, cell);
  [current, solves] = solve_growing(material, cell, v0, tilt, twist, solver, extra);
  v = v0;
  h = step;
  stalled = is_false(current.converged) && v0 ~= voltage;
  recent = 0;
  mark = v0;
  while ~stalled && v ~= voltage
    remaining = abs(voltage - v);
    if h >= remaining
      v_next = voltage;
    else
      v_next = v + sign_of(voltage - v) * h;
    end
    [trial, count] = solve_growing(material, cell, v_next, current.tilt, current.twist, ...
                                   solver, extra);
    solves = solves + count;
    accepted = ~is_false(trial.converged) && profile_change(trial, current) <= JUMP && ...
               beyond(material, cell, trial.tilt) <= beyond(material, cell, current.tilt) + SIDE_MARGIN;
    if accepted && symmetric && abs(v_next) > v_th && ~deformed(cell, trial.tilt)
      % Past the threshold the undeformed state of a cell without pretilt is
      % unstable but still an equilibrium: start bent.
      [bent, count] = solve_growing(material, cell, v_next, bent_tilt(cell, toward(material)), ...
                                    current.twist, solver, extra);
      solves = solves + count;
      [base, ~] = undeformed(cell);
      if ~is_false(bent.converged) && deformed(cell, bent.tilt) && ...
          change(bent.tilt, base) < 0.5 * pi
        trial = bent;
      end
    end
    if accepted
      step_change = profile_change(trial, current);
      current = trial;
      v = v_next;
      if step_change <= GROW_CHANGE && fixed && (~isfinite(v_th) || abs(v) > 4.0 * v_th)
        h = 2.0 * h;
      elseif h < step
        h = min(step, 2.0 * h);
      end
      if abs(v - mark) >= step * (1.0 - 1e-9)
        recent = 0;
        mark = v;
      end
      continue;
    end
    recent = recent + 1;
    h = 0.5 * min(h, remaining);
    if h < min_step || recent > MAX_FAILURES
      stalled = true;
    end
  end
  if ~stalled
    r = current;
    r.method = 'continuation';
    r.solves = solves;
    if is_false(r.converged)
      warning('norvane:convergence', ['nv_equilibrium: at %g V (continuation) the static ' ...
              'solve stopped after %d passes without meeting tolerance %g'], voltage, ...
              r.passes, solver.tolerance);
    end
    return;
  end
  r = relax(material, cell, voltage, solver, settle, settle_tolerance, current.tilt, ...
            current.twist, v, extra, false);
  r.method = 'continuation+relaxation';
  r.stalled_at = v;
  r.solves = r.solves + solves;
  if ~r.converged
    warning('norvane:convergence', ['nv_equilibrium: at %g V (continuation) the ramp ' ...
            'stalled at %.6g V, and the relaxation from there did not settle within %.3g s'], ...
            voltage, v, r.settle_time);
  end
end

function s = sign_of(x)
  if x < 0
    s = -1;
  else
    s = 1;
  end
end
