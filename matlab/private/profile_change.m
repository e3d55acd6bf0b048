function c = profile_change(a, b)
  c = max(change(a.tilt, b.tilt), change(a.twist, b.twist));
end
