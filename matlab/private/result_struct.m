function r = result_struct(voltage, z, dz, tilt, twist, volt_ac, volt_dc, flowx, flowy, ions, ...
                           equations, residual, correction, passes, converged, method)
% An equilibrium result with the fields of the Python package's EquilibriumResult.
  r = struct('voltage', voltage, 'z', z, 'dz', dz, 'tilt', tilt, 'twist', twist, ...
             'volt_ac', volt_ac, 'volt_dc', volt_dc, 'flowx', flowx, 'flowy', flowy);
  r.ions = ions;
  r.equation_names = equations;
  r.residual_history = residual;
  r.correction_history = correction;
  r.passes = passes;
  r.converged = converged;
  r.method = method;
  r.solves = 1;
  r.last_corrections = [];
  r.stalled_at = [];
  r.settle_time = [];
end
