function m = check_material(m, who)
% The material with its optional fields filled in, after the checks of the
% Python layer: positive elastic constants and permittivities within the
% bounds that keep the library's arithmetic finite (limits.m), a dissipative
% set of viscosities as the library forms them.
  if ~(isstruct(m) && isscalar(m))
    fail(who, 'material must be a struct (see nv_preset), got %s', describe(m));
  end
  fields = {'name', 'k11', 'k22', 'k33', 'alpha', 'eps_perp', 'eps_delta', 'flexo', 'n_o', 'n_e', ...
            'pitch'};
  refuse_unknown(m, fields, 'material', who);
  for name = {'k11', 'k22', 'k33', 'alpha', 'eps_perp', 'eps_delta'}
    if ~isfield(m, name{1})
      fail(who, 'material.%s is missing', name{1});
    end
  end
  m = fill_defaults(m, struct('name', '', 'flexo', 0.0, 'n_o', 1.5, 'n_e', 1.7, 'pitch', []));
  L = limits();
  for name = {'k11', 'k22', 'k33'}
    label = ['material.' name{1}];
    positive_scalar(m.(name{1}), label, ' (N)', who);
    m.(name{1}) = ranged(m.(name{1}), label, ' (N)', L.ELASTIC(1), L.ELASTIC(2), false, who);
  end
  m.alpha = ranged_vector(m.alpha, 'material.alpha', 6, ' (Pa s, alpha1..alpha6)', ...
                          -L.MAX_VISCOSITY, L.MAX_VISCOSITY, who);
  m.eps_perp = ranged(m.eps_perp, 'material.eps_perp', ' (relative permittivity)', 0, ...
                      L.MAX_PERMITTIVITY, true, who);
  m.eps_delta = ranged(m.eps_delta, 'material.eps_delta', ' (eps_parallel - eps_perp)', ...
                       -L.MAX_PERMITTIVITY, L.MAX_PERMITTIVITY, false, who);
  if ~(m.eps_perp + m.eps_delta > 0)
    fail(who, ['material.eps_delta = %g breaks eps_parallel = eps_perp + eps_delta > 0 ' ...
               '(eps_perp = %g): the AC potential would have no meaning'], m.eps_delta, m.eps_perp);
  end
  m.flexo = ranged(m.flexo, 'material.flexo', ' (C/m)', -L.MAX_FLEXO, L.MAX_FLEXO, false, who);
  m.n_o = ranged(m.n_o, 'material.n_o', ' (refractive index)', 0, L.MAX_INDEX, true, who);
  m.n_e = ranged(m.n_e, 'material.n_e', ' (refractive index)', 0, L.MAX_INDEX, true, who);
  check_viscosities(m.alpha, who);
  % The signed chiral pitch (m; empty: achiral), within the library's bounds.
  if ~isempty(m.pitch)
    m.pitch = library_ranged(m.pitch, 'material.pitch', ' (m)', 'pitch', who);
    if m.pitch == 0
      fail(who, 'material.pitch must be non-zero (m); an achiral material has pitch = []');
    end
  end
end

function check_viscosities(alpha, who)
% gamma1 and the three Miesowicz viscosities must be positive, with alpha4,
% alpha5 and alpha6 formed as the library forms them: alpha5 = 0 splits alpha4
% into two halves, alpha6 = alpha2 + alpha3 + alpha5 (Parodi).
  a2 = alpha(2); a3 = alpha(3); a4 = alpha(4); a5 = alpha(5);
  if a5 == 0
    a4 = 0.5 * a4;
    a5 = a4;
  end
  a6 = a2 + a3 + a5;
  labels = {'rotational viscosity gamma1 = alpha3 - alpha2', ...
            'Miesowicz viscosity (alpha4 + alpha5 - alpha2)/2', ...
            'Miesowicz viscosity (alpha3 + alpha4 + alpha6)/2', ...
            'Miesowicz viscosity alpha4/2'};
  values = [a3 - a2, 0.5 * (a4 + a5 - a2), 0.5 * (a3 + a4 + a6), 0.5 * a4];
  for k = 1:4
    if ~(values(k) > 0)
      fail(who, ['material.alpha: %s = %.6g Pa s must be > 0 (as used: alpha4 = %.6g, ' ...
                 'alpha5 = %.6g, alpha6 = alpha2 + alpha3 + alpha5 = %.6g Pa s)'], ...
           labels{k}, values(k), a4, a5, a6);
    end
  end
end
