function yes = needs_dynamics(material, cell)
% Whether the cell needs more than the AC potential and the tilt, which is
% all lcd_state solves: the twist of a twisted cell, or the DC potential the
% library adds for a flexoelectric coefficient or for mobile ions.
  ions = ~isempty(cell.ions) && cell.ions(1).density > 0;
  yes = cell.wall_twist(1) ~= cell.wall_twist(2) || abs(material.flexo / eps0()) > 1e-6 || ions;
end
