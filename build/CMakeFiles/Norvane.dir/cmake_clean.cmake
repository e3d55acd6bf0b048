file(REMOVE_RECURSE
  "libNorvane.pdb"
  "libNorvane.so"
  "libNorvane.so.0"
  "libNorvane.so.0.1.0"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/Norvane.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
