#!/usr/bin/python3
# The geometry of Analyze pairs as nibabel reads them, for the tests of the labels'
# geometry (tests/app/LabelGeometry_test.cpp and tests/volume/AnalyzeVolume_test.cpp).
#
#   same <source.hdr> <labels.hdr>
#       Loads both with nibabel's loader and compares what places their voxels: the
#       voxel sizes (the first three zooms), the affine, the orient and the SPM origin.
#       Equal: "same <description>" and status 0; else "differ", the two descriptions
#       and status 1. A description is "<class> zooms x y z affine <16 numbers, row by
#       row> orient <n> origin <5 numbers>", numbers as repr prints them.
#   stated <source.hdr> <labels.hdr>
#       The same comparison with the source as it places its voxels per axis: nibabel
#       reads a negative size as its magnitude and a 0 as 1 on that axis, but a size that
#       is not finite (NaN) as it is, which places nothing; such an axis counts as 1.0
#       in the source's zooms and affine, the others as nibabel reads them.
#   make <data.hdr> <out.img> <endian> zx zy zz ox oy oz orient
#       Writes with nibabel an SPM Analyze pair of the voxels of data.hdr (as 16-bit
#       numbers) with voxel sizes zx zy zz, SPM origin ox oy oz and the orient code, in
#       the byte order <endian> ("<" little, ">" big); prints "made".
import sys

import numpy as np
import nibabel as nib


def describe(path, finite_only=False):
    img = nib.load(path)
    hdr = img.header
    affine = img.affine
    if finite_only:
        hdr = hdr.copy()
        for axis in (1, 2, 3):
            if not np.isfinite(hdr['pixdim'][axis]):
                hdr['pixdim'][axis] = 1.0
        affine = hdr.get_best_affine()
    zooms = [float(z) for z in hdr.get_zooms()[:3]]
    affine = [float(a) for a in np.asarray(affine).ravel()]
    orient = hdr['orient'].item()
    orient = orient[0] if orient else 0
    origin = [int(o) for o in hdr['origin']]
    return '%s zooms %s affine %s orient %d origin %s' % (
        type(img).__name__, ' '.join(repr(z) for z in zooms), ' '.join(repr(a) for a in affine), orient,
        ' '.join(str(o) for o in origin))


def same(source, labels, finite_only=False):
    a, b = describe(source, finite_only), describe(labels)
    # The class too: both are read as the same kind of pair.
    if a == b:
        print('same ' + a)
        return 0
    print('differ')
    print(a)
    print(b)
    return 1


def make(data, out, endian, zx, zy, zz, ox, oy, oz, orient):
    voxels = np.asanyarray(nib.load(data).dataobj).astype('i2')
    voxels = voxels.reshape(voxels.shape[:3])
    hdr = nib.spm99analyze.Spm99AnalyzeHeader(endianness=endian)
    hdr.set_data_dtype('i2')
    hdr.set_data_shape(voxels.shape)
    hdr.set_zooms((float(zx), float(zy), float(zz)))
    hdr['origin'][:3] = [int(ox), int(oy), int(oz)]
    hdr['orient'] = bytes([int(orient)])
    nib.save(nib.Spm99AnalyzeImage(voxels, None, hdr), out)
    print('made')
    return 0


def main(argv):
    if argv[:1] == ['same'] and len(argv) == 3:
        return same(argv[1], argv[2])
    if argv[:1] == ['stated'] and len(argv) == 3:
        return same(argv[1], argv[2], finite_only=True)
    if argv[:1] == ['make'] and len(argv) == 11:
        return make(*argv[1:])
    print('usage: same|stated <source.hdr> <labels.hdr> | make <data.hdr> <out.img> <endian> zx zy zz ox oy oz orient',
          file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
