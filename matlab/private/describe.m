function s = describe(value)
% A short description of a value for error messages.
  if ischar(value)
    s = ['''' value ''''];
  elseif (isnumeric(value) || islogical(value)) && isscalar(value)
    s = num2str(double(value), 17);
  elseif isnumeric(value) || islogical(value)
    s = sprintf('a %s array of size %s', class(value), mat2str(size(value)));
  else
    s = sprintf('a %s', class(value));
  end
end
