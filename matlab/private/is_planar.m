function p = is_planar(cell)
  p = mean(cell.easy_tilt) > 0.25 * pi;
end
