file(REMOVE_RECURSE
  "CMakeFiles/norvane_demo.dir/demo/demo.c.o"
  "CMakeFiles/norvane_demo.dir/demo/demo.c.o.d"
  "norvane_demo"
  "norvane_demo.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang C)
  include(CMakeFiles/norvane_demo.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
