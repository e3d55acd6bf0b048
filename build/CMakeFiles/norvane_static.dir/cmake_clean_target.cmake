file(REMOVE_RECURSE
  "libnorvane_static.a"
)
