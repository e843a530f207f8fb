#!/usr/bin/env bash
# How far Dice falls when a source's structures sit at other voxel places than in the
# training subjects. A model is trained on the training subjects; each test subject is then
# segmented as it is and in three modified forms, written as Analyze pairs:
#   shifted         moved by $shift_voxels voxels along the first axis within its grid, the
#                   first slices filled by repeating the edge slice;
#   padded (edge)   padded by $pad_voxels voxels on every side by repeating the edge voxels;
#   padded (zeros)  padded by $pad_voxels voxels of 0 on every side.
# The shifted source is scored against its labels shifted the same way, the padded ones by
# cropping their segmentation back to the original grid. It prints the Dice of each label
# per subject and form, and the means.
#
#   bash bench/misaligned_source.sh [train [test [structures [iterations [segmenter [work]]]]]]
#
#   train       training subjects (default example/hippocampus/train)
#   test        subjects to segment, "<name>.brain.hdr/.img" with "<name>.label.hdr/.img"
#               (default example/hippocampus/test)
#   structures  number of structures, -n of the training (default 2)
#   iterations  -t of the training, 1 to 20 (default 3)
#   segmenter   the program (default build/release/app/segmenter, built when missing)
#   work        folder for everything written, made afresh (default build/misaligned_source)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
shift_voxels=3
pad_voxels=5

train=$(absolute "${1:-$root/example/hippocampus/train}")
test=$(absolute "${2:-$root/example/hippocampus/test}")
structures=${3:-2}
iterations=${4:-3}
segmenter=${5:+$(absolute "$5")}
work=$(absolute "${6:-$root/build/misaligned_source}")
check_counts "$structures" "$iterations"
names=()
for header in "$test"/*.brain.hdr; do
  [ -e "$header" ] || continue
  names+=("$(basename "$header" .brain.hdr)")
done
if [ ${#names[@]} -eq 0 ]; then
  echo "misaligned_source.sh: $test holds no subject (<name>.brain.hdr)" >&2
  exit 1
fi

start=$(date +%s)
begin_run "$work" .misaligned_source
echo "training on $train, $structures structure(s), $iterations iteration(s)"
step training "$work/training.log" "$segmenter" -r 1 -n "$structures" -t "$iterations" "$train" "$work/target"
step "model folder" "$work/model.log" bash "$root/scripts/make_model_folder.sh" "$work/target" "$work/model"

mkdir -p "$work/sources" "$work/segmented"
step "making the modified sources" "$work/sources.log" \
  /usr/bin/python3 - "$test" "$work/sources" "$shift_voxels" "$pad_voxels" "${names[@]}" <<'EOF'
import sys

import nibabel
import numpy

test, out, shift, pad, names = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5:]


def shifted(v):
    return numpy.pad(v, [(shift, 0)] + [(0, 0)] * (v.ndim - 1), mode="edge")[:v.shape[0]]


def padded(v, mode):
    return numpy.pad(v, [(pad, pad)] * 3 + [(0, 0)] * (v.ndim - 3), mode=mode)


def write(img, voxels, path, offset=0):
    # The same header (type, voxel size); a padded grid's affine keeps the voxels' places
    # in the world.
    affine = img.affine.copy()
    affine[:3, 3] -= affine[:3, :3] @ numpy.full(3, offset)
    type(img)(voxels.astype(img.get_data_dtype()), affine, img.header).to_filename(path)


for name in names:
    for part in ("brain", "label"):
        img = nibabel.load(f"{test}/{name}.{part}.hdr")
        v = numpy.asarray(img.dataobj.get_unscaled())
        write(img, shifted(v), f"{out}/{name}.shifted.{part}.hdr")
        write(img, padded(v, "edge"), f"{out}/{name}.padded_edge.{part}.hdr", pad)
        write(img, padded(v, "constant"), f"{out}/{name}.padded_zeros.{part}.hdr", pad)
EOF

for name in "${names[@]}"; do
  for form in original shifted padded_edge padded_zeros; do
    source=$work/sources/$name.$form.brain.hdr
    [ "$form" = original ] && source=$test/$name.brain.hdr
    step "segmentation of $name ($form)" "$work/segmented/$name.$form.log" \
      "$segmenter" -m "$work/model" "$source" "$work/segmented/$name.$form.img"
  done
done

step "scoring" "$work/scoring.log" \
  /usr/bin/python3 - "$work" "$test" "$structures" "$pad_voxels" "${names[@]}" <<'EOF'
import sys

import nibabel
import numpy

work, test, n, pad, names = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5:]
forms = {"original": "original", "shifted": "shifted", "padded_edge": "padded (edge)",
         "padded_zeros": "padded (zeros)"}


def voxels(path):
    return numpy.asarray(nibabel.load(path).dataobj).squeeze()


rows = []
for name in names:
    scores = {}
    for form in forms:
        seg = voxels(f"{work}/segmented/{name}.{form}.hdr")
        if form.startswith("padded"):
            seg = seg[pad:-pad, pad:-pad, pad:-pad]
        labels = f"{work}/sources/{name}.shifted.label.hdr" if form == "shifted" else f"{test}/{name}.label.hdr"
        ref = voxels(labels)
        if seg.shape != ref.shape:
            sys.exit(f"{name} ({form}): segmentation {seg.shape} and labels {ref.shape} differ in size")
        for label in range(1, n + 1):
            a, b = seg == label, ref == label
            total = a.sum() + b.sum()
            scores[form, label] = 2.0 * numpy.logical_and(a, b).sum() / total if total else numpy.nan
    rows += [(name, label, [scores[form, label] for form in forms]) for label in range(1, n + 1)]

with open(f"{work}/table.txt", "w") as table:
    table.write("| subject | label | " + " | ".join(forms.values()) + " |\n")
    table.write("|---|---:|" + "---:|" * len(forms) + "\n")
    for name, label, dice in rows:
        table.write(f"| {name} | {label} | " + " | ".join(f"{d:.3f}" for d in dice) + " |\n")
    means = numpy.nanmean([dice for _, _, dice in rows], axis=0)
    table.write("| mean | | " + " | ".join(f"{d:.3f}" for d in means) + " |\n")
EOF
cat "$work/table.txt"
echo "wall time: $(( $(date +%s) - start )) s"
