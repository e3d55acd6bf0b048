function r = state_call(material, cell, voltage, tilt, dt, solver, extra)
% One lcd_state call: a static solve (dt <= 0) or the state after dt.
  n = cell.nodes;
  a = cell_args(material, cell);
  a.dt = dt;
  a.voltage = voltage;
  a.drive_x = extra.drive_x;
  a.drive_y = extra.drive_y;
  a.tilt = tilt;
  if ~isempty(extra.flowx)
    a.flowx = extra.flowx;
  end
  a.max_passes = solver.max_passes;
  a.tolerance = solver.tolerance;
  a.min_dt = solver.min_dt;
  a.change_tolerance = solver.change_tolerance;
  a.weight = solver.weight;
  out = norvane_mex('lcd_state', a);
  residual = {strip(out.residual_history(:, 1)), strip(out.residual_history(:, 2))};
  correction = {strip(out.correction_history(:, 1)), strip(out.correction_history(:, 2))};
  if dt > 0
    % A timed step runs many solves whose histories run together.
    passes = []; converged = []; last = [];
  elseif solver.max_passes >= 2
    passes = numel(correction{2});
    converged = ~isempty(correction{1}) && ~isempty(correction{2}) && ...
                solver.tolerance > correction{1}(end) && solver.tolerance > correction{2}(end);
    last = [correction{1}(end), correction{2}(end)];
  else
    % With a pass limit of 1 a static solve still makes two passes, but a
    % history row holds one entry: the last norms are not reported.
    passes = 2; converged = []; last = [];
  end
  [z, dz] = grid_z(cell);
  r = result_struct(voltage, z, dz, out.tilt, repmat(cell.wall_twist(1), n, 1), out.volt_ac, ...
                    out.volt_dc, out.flowx, out.flowy, out.ions, {'volt_ac', 'tilt'}, ...
                    residual, correction, passes, converged, 'direct');
  r.last_corrections = last;
end

function v = strip(column)
  v = column(~isnan(column));
end
