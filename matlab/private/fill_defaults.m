function s = fill_defaults(s, defaults)
% The fields of DEFAULTS that S lacks, added with their default values.
  names = fieldnames(defaults);
  for k = 1:numel(names)
    if ~isfield(s, names{k})
      s.(names{k}) = defaults.(names{k});
    end
  end
end
