#!/usr/bin/python3
# The NIfTI round trip of README.md ("Converting NIfTI"), run as the README states it.
#
#   nifti_round_trip.py <README.md> <brain.hdr> <work> <program folder> <model folder>
#
# Takes the section's first code block (convert, segment, put back: three lines) from
# README.md and runs each line with bash in <work>, where it finds "x.nii.gz" and the
# model folder as "model", with the program's folder first on the PATH. "x.nii.gz" holds
# the voxels of <brain.hdr> stored as int16 with a scale factor and an offset, under an
# affine that flips the first axis and puts the origin far off centre, with a qform and
# an sform and a display range. Then checks, with nibabel and the raw bytes:
#   - "x.hdr" holds the NIfTI's voxels in their stored order, mapped linearly onto
#     0..32767 (the NIfTI's values are fractions, so they are mapped);
#   - "x.labels.nii.gz" carries the NIfTI's affine exactly, qform and sform codes,
#     8-bit voxels, no scaling and no display range, and its array equals the label
#     volume that the segmentation wrote ("x.labels.img", read from its bytes).
# The put-back line is also run on a label volume with the value 300, which must come
# back as 16-bit voxels, and the convert line on a FreeSurfer ".mgz" of the same voxels
# (named in place of "x.nii.gz"), whose whole numbers must come through unchanged. Prints "ok" and the label counts; a failed check ends with
# status 1 and a line naming it.
import gzip
import os
import subprocess
import sys

import nibabel as nb
import numpy as np

readme, brain, work, program_folder, model = sys.argv[1:6]


def fail(message):
    sys.exit("nifti_round_trip: " + message)


def readme_lines():
    lines = open(readme, encoding="utf-8").read().split("\n")
    try:
        at = lines.index("### Converting NIfTI")
    except ValueError:
        fail("README.md has no section \"### Converting NIfTI\"")
    while at < len(lines) and not lines[at].startswith("    "):
        at += 1
    block = []
    while at < len(lines) and lines[at].startswith("    "):
        block.append(lines[at][4:])
        at += 1
    if len(block) != 3:
        fail("the first code block of \"Converting NIfTI\" has %d lines, not 3" % len(block))
    return block


def run(line, folder):
    env = dict(os.environ, PATH=program_folder + os.pathsep + os.environ.get("PATH", ""))
    r = subprocess.run(["/bin/bash", "-c", line], cwd=folder, env=env, capture_output=True, text=True)
    if r.returncode != 0:
        fail("status %d of %s\n%s%s" % (r.returncode, line[:60], r.stdout[-2000:], r.stderr[-2000:]))


def raw_analyze(hdr):
    # The voxels of a little-endian Analyze pair from its bytes: dim[1..3] and the type.
    h = np.fromfile(hdr, dtype="<i2", count=40)
    dims = [int(x) for x in h[21:24]]
    kind = {2: "u1", 4: "<i2"}[int(h[35])]
    voxels = np.fromfile(hdr[:-4] + ".img", dtype=kind)
    return voxels.reshape(dims, order="F")


def make_nifti(path):
    stored = np.asarray(nb.load(brain).dataobj.get_unscaled()).astype(np.int16)
    affine = np.diag([-0.9, 1.0, 1.1, 1.0])
    affine[:3, 3] = [140.5, -230.0, 95.25]
    img = nb.Nifti1Image(stored, affine)
    img.set_qform(affine, 1)
    img.set_sform(affine, 2)
    img.header["cal_min"], img.header["cal_max"] = 0, 400
    plain = path[:-3]
    img.to_filename(plain)
    # nibabel clears the scaling of an array it writes: set it in the header's bytes.
    data = bytearray(open(plain, "rb").read())
    data[112:120] = np.array([0.5, 3.0], dtype="<f4").tobytes()
    with gzip.open(path, "wb") as out:
        out.write(bytes(data))
    os.remove(plain)
    return stored


convert, segment, put_back = readme_lines()
os.makedirs(work, exist_ok=True)
nifti = os.path.join(work, "x.nii.gz")
stored = make_nifti(nifti)
if not os.path.exists(os.path.join(work, "model")):
    os.symlink(model, os.path.join(work, "model"))
source = nb.load(nifti)
values = stored * 0.5 + 3.0
if not np.array_equal(np.asarray(source.dataobj), values):
    fail("x.nii.gz does not read as its stored voxels scaled")

for line in (convert, segment, put_back):
    run(line, work)

expected = np.round((values - values.min()) * (32767 / np.ptp(values))).astype(np.int16)
if not np.array_equal(raw_analyze(os.path.join(work, "x.hdr")), expected):
    fail("x.img is not the NIfTI's voxels in their order, mapped onto 0..32767")

labels = raw_analyze(os.path.join(work, "x.labels.hdr"))
back = nb.load(os.path.join(work, "x.labels.nii.gz"))
checks = [
    ("affine", np.array_equal(back.affine, source.affine)),
    ("qform code", int(back.header["qform_code"]) == 1),
    ("sform code", int(back.header["sform_code"]) == 2),
    ("voxel type", back.get_data_dtype() == np.uint8),
    ("scaling", back.header.get_slope_inter() == (None, None)),
    ("display range", float(back.header["cal_max"]) == 0.0),
    ("labels", np.array_equal(np.asarray(back.dataobj), labels)),
]
for name, good in checks:
    if not good:
        fail("x.labels.nii.gz: the %s differs" % name)

# Label values above 255 keep 16 bits.
wide = os.path.join(work, "wide")
os.makedirs(wide, exist_ok=True)
wide_labels = np.zeros(source.shape, np.int16)
wide_labels[10:20, 10:30, 10:20] = 300
nb.AnalyzeImage(wide_labels, np.eye(4)).to_filename(os.path.join(wide, "x.labels.hdr"))
os.replace(nifti, os.path.join(wide, "x.nii.gz"))
run(put_back, wide)
back = nb.load(os.path.join(wide, "x.labels.nii.gz"))
if back.get_data_dtype() != np.int16 or not np.array_equal(np.asarray(back.dataobj), wide_labels):
    fail("label values above 255 do not come back as 16-bit voxels")

# A FreeSurfer volume converts by the same line.
mgz = os.path.join(work, "mgz")
os.makedirs(mgz, exist_ok=True)
nb.MGHImage(stored, source.affine).to_filename(os.path.join(mgz, "x.mgz"))
run(convert.replace("x.nii.gz", "x.mgz"), mgz)
if not np.array_equal(raw_analyze(os.path.join(mgz, "x.hdr")), stored):
    fail("x.mgz does not convert to its voxels")

print("ok labels %s" % " ".join("%d:%d" % (v, c) for v, c in zip(*np.unique(labels, return_counts=True))))
