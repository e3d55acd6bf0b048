function s = unit_steps(n)
% N x 1 fractions i * (1/(N-1)), the last exactly 1 (the rounding of numpy's linspace).
  s = (0:n - 1)' * (1 / (n - 1));
  s(end) = 1;
end
