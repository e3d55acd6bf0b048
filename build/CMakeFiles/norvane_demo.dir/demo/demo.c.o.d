CMakeFiles/norvane_demo.dir/demo/demo.c.o: /work/main/demo/demo.c \
 /usr/include/stdc-predef.h
