file(REMOVE_RECURSE
  "libnorvane_static.a"
  "libnorvane_static.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/norvane_static.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
