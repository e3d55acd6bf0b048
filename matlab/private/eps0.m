function v = eps0()
% Vacuum permittivity, F/m: the value the library uses.
  v = 8.854187817e-12;
end
