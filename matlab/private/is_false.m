function f = is_false(converged)
% A convergence flag that is known and false ([] = not known).
  f = ~isempty(converged) && ~converged;
end
