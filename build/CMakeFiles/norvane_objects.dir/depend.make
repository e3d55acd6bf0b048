# Empty dependencies file for norvane_objects.
# This may be replaced when dependencies are built.
