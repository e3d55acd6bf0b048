function c = nv_cell(kind, thickness, varargin)
%NV_CELL  A cell: geometry, alignment and mobile ions.
%   c = nv_cell('planar', THICKNESS, ...)       easy axis PRETILT out of the plates
%   c = nv_cell('twisted', THICKNESS, ...)      planar, azimuth turning by TWIST
%   c = nv_cell('homeotropic', THICKNESS, ...)  easy axis PRETILT off the normal
%   c = nv_cell('ips', THICKNESS, ...)          planar, in-plane electrodes GAP apart,
%                                               rubbed at RUBBING from their field
%   THICKNESS in m. Options (NAME, VALUE):
%     'pretilt'    rad, in [0, pi/4], default 2 degrees: from the plates for
%                  planar and twisted cells, from the normal for homeotropic
%                  ones (a VA cell whose easy axis is 88 degrees from the
%                  plates has 'pretilt', deg2rad(2)). More than pi/4 is
%                  refused: that cell is of the other kind.
%     'twist'      rad, twisted cells, default pi/2
%     'nodes'      grid nodes N, default 41
%     'anchoring'  tilt anchoring at z = 0 and z = d, J/m^2 (0 = fixed), default [0 0]
%     'azimuthal_anchoring'  azimuthal anchoring at z = 0 and z = d, J/m^2
%                  (0 = the azimuth fixed at the wall twist, which is the
%                  easy azimuth under anchoring), default [0 0]
%     'gap'        'ips' cells: electrode gap, m, default 10e-6; the drive's
%                  voltage gives the in-plane field V / gap along x
%     'rubbing'    'ips' cells: rubbing azimuth from the field, rad, default
%                  80 degrees ('pretilt' defaults to 0 there)
%     'ions'       struct array of species: density (C/m^3), mobility
%                  (m^2/(V s)), diffusion (m^2/s), charge (charge number),
%                  surface ([z = 0, z = d] electrode-held amounts, C/m^3)
%
%   The struct has the fields of the Python package's Cell: thickness,
%   nodes, anchoring, easy_tilt and wall_twist ([z = 0, z = d]; tilt from
%   the cell normal, pi/2 = in the plane), ions, azimuthal_anchoring and
%   electrode_gap (empty: the voltage is applied between the plates). Any struct with these
%   fields (thickness alone is required) is a cell.
%
%   Example:
%     c = nv_cell('planar', 5e-6, 'pretilt', 1e-3, 'nodes', 51);
%
%   See also NV_PRESET, NV_EQUILIBRIUM, NV_DYNAMICS.
  who = 'nv_cell';
  defaults = struct('pretilt', 2 * pi / 180, 'twist', pi / 2, 'nodes', 41, ...
                    'anchoring', [0 0], 'ions', [], 'azimuthal_anchoring', [0 0], ...
                    'gap', 10e-6, 'rubbing', 80 * pi / 180);
  if ischar(kind) && strcmpi(kind, 'ips')
    defaults.pretilt = 0;
  end
  opts = parse_options(varargin, defaults, who);
  gap = [];
  if ischar(kind) && strcmpi(kind, 'ips')
    pretilt = kind_pretilt(opts.pretilt, 'planar', who);
    rubbing = finite_scalar(opts.rubbing, 'rubbing', ' (rad)', who);
    c = struct('thickness', thickness, 'nodes', opts.nodes, 'anchoring', opts.anchoring, ...
               'easy_tilt', [pi/2 - pretilt, pi/2 - pretilt], 'wall_twist', [rubbing rubbing]);
    c.ions = opts.ions;
    c.azimuthal_anchoring = opts.azimuthal_anchoring;
    c.electrode_gap = opts.gap;
    c = check_cell(c, who);
    return;
  end
  if ~ischar(kind) || ~any(strcmpi(kind, {'planar', 'twisted', 'homeotropic'}))
    fail(who, 'kind must be ''planar'', ''twisted'' or ''homeotropic'', got %s', describe(kind));
  end
  pretilt = kind_pretilt(opts.pretilt, lower(kind), who);
  switch lower(kind)
    case 'planar'
      easy = [pi/2 - pretilt, pi/2 - pretilt];
      walls = [0 0];
    case 'twisted'
      easy = [pi/2 - pretilt, pi/2 - pretilt];
      walls = [0, finite_scalar(opts.twist, 'twist', ' (rad)', who)];
    case 'homeotropic'
      easy = [pretilt, pretilt];
      walls = [0 0];
    otherwise
      fail(who, 'kind must be ''planar'', ''twisted'' or ''homeotropic'', got %s', describe(kind));
  end
  c = struct('thickness', thickness, 'nodes', opts.nodes, 'anchoring', opts.anchoring, ...
             'easy_tilt', easy, 'wall_twist', walls);
  c.ions = opts.ions;
  c.azimuthal_anchoring = opts.azimuthal_anchoring;
  c.electrode_gap = gap;
  c = check_cell(c, who);
end
