# Empty dependencies file for norvane_demo.
# This may be replaced when dependencies are built.
