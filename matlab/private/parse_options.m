function opts = parse_options(args, defaults, who)
% NAME, VALUE pairs over a struct of defaults; an unknown name is an error.
  opts = defaults;
  if mod(numel(args), 2) ~= 0
    fail(who, 'options come as NAME, VALUE pairs');
  end
  for k = 1:2:numel(args)
    name = args{k};
    if ~(ischar(name) && isrow(name) && isfield(defaults, name))
      fail(who, '%s is not an option (options: %s)', describe(name), ...
           strjoin(fieldnames(defaults)', ', '));
    end
    opts.(name) = args{k + 1};
  end
end
