function fail(who, format, varargin)
% Raises the error 'norvane:argument' of function WHO.
  error('norvane:argument', ['%s: ' format], who, varargin{:});
end
