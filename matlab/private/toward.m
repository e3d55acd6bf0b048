function t = toward(material)
% The tilt the field pulls the director to: along z for a positive anisotropy.
  if material.eps_delta > 0
    t = 0.0;
  else
    t = 0.5 * pi;
  end
end
