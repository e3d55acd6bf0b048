# Empty compiler generated dependencies file for Norvane.
# This may be replaced when dependencies are built.
