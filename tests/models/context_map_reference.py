#!/usr/bin/python3
# Independent reference for the bytes of a probability map that an auto-context pass
# hands on to the next, at a voxel of the training grid that no known class fixes: the
# pass's posterior divided by its sum, times 255, truncated toward zero. The posterior
# of a one-leaf tree is the leaf as the tree file stores it (32-bit floats).
# Prints the bytes of the leaf used by Kro_AppearDiscrmModel_test.cpp, then, for
# comparison, the bytes the undivided leaf would give.
import numpy as np

LEAF = [0.1, 0.4, 0.3]  # sums to 0.8

p = np.array(LEAF, dtype=np.float32).astype(np.float64)
print("divided:  ", [int(np.trunc(v * 255.0)) for v in p / p.sum()])
print("undivided:", [int(np.trunc(v * 255.0)) for v in p])
