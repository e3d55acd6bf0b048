function [r, count] = solve_growing(material, cell, voltage, tilt, twist, solver, extra)
% One static solve with the pass limit raised (x4, x16) while it does not
% converge: next to the threshold the block iteration converges slowly.
  SURFACE_SWITCH = 0.6853981633974483;  % rad: where the weak-anchoring surface row switches form
  count = 0;
  for factor = [1 4 16]
    trial = solver;
    trial.max_passes = solver.max_passes * factor;
    r = static_solve(material, cell, voltage, tilt, twist, trial, extra);
    count = count + 1;
    if ~is_false(r.converged)
      break;
    end
    if change(r.tilt, tilt) > pi
      break;  % running away: more passes would not bring it back
    end
    crossed = false;
    ends = [1, cell.nodes];
    for plate = 1:2
      if cell.anchoring(plate) ~= 0
        o = [abs(r.tilt(ends(plate)) - cell.easy_tilt(plate)), ...
             abs(tilt(ends(plate)) - cell.easy_tilt(plate))] - SURFACE_SWITCH;
        o = o(isfinite(o));
        crossed = crossed || (~isempty(o) && min(o) < 0 && max(o) > 0);
      end
    end
    if crossed
      break;  % the surface crossed the switch: more passes do not converge there
    end
  end
end
