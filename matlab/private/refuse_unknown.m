function refuse_unknown(s, allowed, label, who)
% Refuses fields of struct S that are not in ALLOWED (a misspelt name would
% otherwise be ignored silently).
  names = fieldnames(s);
  for k = 1:numel(names)
    if ~any(strcmp(names{k}, allowed))
      fail(who, '%s.%s is not a field of %s (fields: %s)', label, names{k}, label, ...
           strjoin(allowed, ', '));
    end
  end
end
