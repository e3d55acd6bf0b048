function yes = needs_model(material, cell, field_x, field_y)
% Whether the cell runs through the library's model handle: a chiral pitch,
% azimuthal anchoring, in-plane electrodes or an in-plane field.
  yes = ~isempty(material.pitch) || any(cell.azimuthal_anchoring ~= 0) || ...
        ~isempty(cell.electrode_gap) || any(field_x ~= 0) || any(field_y ~= 0);
end
