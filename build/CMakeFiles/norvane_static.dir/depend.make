# Empty dependencies file for norvane_static.
# This may be replaced when dependencies are built.
