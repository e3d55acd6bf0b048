function name = auto_integrator(cell, drive)
% The integrator that 'auto' runs: step doubling for a twisted cell with
% backflow, where the adaptive integrator lags the continuum through the
% swing back of a released cell, unless the drive carries a DC offset (which
% only the adaptive integrator can run); adaptive everywhere else. Fields the
% drive leaves out take their defaults (no flow, no offset).
  name = 'adaptive';
  if ~isstruct(drive) || ~isfield(drive, 'flow') || isempty(drive.flow) || ...
     ~(islogical(drive.flow) || isnumeric(drive.flow)) || ~all(drive.flow(:) ~= 0)
    return;
  end
  if isfield(drive, 'dc_offset') && isnumeric(drive.dc_offset) && any(drive.dc_offset(:) ~= 0)
    return;
  end
  if ~(cell.wall_twist(1) == cell.wall_twist(2))
    name = 'step-doubling';
  end
end
