function h = holds_undeformed(material, cell)
% Whether the undeformed cell is an equilibrium at every voltage: no pretilt,
% so the field exerts no torque on it.
  perpendicular = 0.5 * pi - toward(material);
  h = all(cell.easy_tilt == perpendicular | cell.easy_tilt == pi - perpendicular) && ...
      cell.easy_tilt(1) == cell.easy_tilt(2);
end
