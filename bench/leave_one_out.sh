#!/usr/bin/env bash
# Leave-one-out study of the number of auto-context iterations: each subject in turn is
# held out, a model is trained on the others, and the held-out brain volume is segmented
# with the models of 1 to T iterations. Per label value 1..n it measures the Dice overlap
# with the subject's labels and the volume ratio (segmented voxels / reference voxels), and
# prints per number of iterations the mean Dice per label and over labels, the spread of the
# subjects' mean Dice over labels (standard deviation, minimum and maximum), how many subjects
# a setting segments better than one iteration does and the mean and standard deviation of
# that difference, the mean volume ratio per label, and the processor time (user + system,
# summed over the workers) of a real training with that many iterations on all the subjects.
# The figures of each subject go to <work>/subjects.log.
#
#   bash bench/leave_one_out.sh [subjects [structures [iterations [segmenter [work]]]]]
#
#   subjects    folder of "<name>.brain.hdr/.img" with "<name>.label.hdr/.img"
#               (default example/hippocampus/train)
#   structures  number of structures, -n of the training (default 2)
#   iterations  largest number of iterations T, 1 to 20 (default 4)
#   segmenter   the program (default build/release/app/segmenter, built when missing)
#   work        folder for everything written, made afresh (default build/leave_one_out)
#
# One training with -t T per subject gives all the models: the trees of iterations 1..k of a
# -t T training are byte for byte those of a -t k training (as are the settings, atlas,
# templates and label mapping), so the k-iteration model folder is the T-iteration one
# without its trees clf<k>..clf<T-1>. The timed trainings (-t 1 to -t T on all the subjects)
# run after the folds, one at a time. SEGMENTER_WORKERS, when set, is passed on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"

subjects=$(absolute "${1:-$root/example/hippocampus/train}")
structures=${2:-2}
iterations=${3:-4}
segmenter=${4:+$(absolute "$4")}
work=$(absolute "${5:-$root/build/leave_one_out}")
check_counts "$structures" "$iterations"
names=()
for header in "$subjects"/*.brain.hdr; do
  [ -e "$header" ] || continue
  name=$(basename "$header" .brain.hdr)
  for part in brain.img label.hdr label.img; do
    if [ ! -f "$subjects/$name.$part" ]; then
      echo "leave_one_out.sh: subject $name has no $subjects/$name.$part" >&2
      exit 1
    fi
  done
  names+=("$name")
done
if [ ${#names[@]} -lt 2 ]; then
  echo "leave_one_out.sh: $subjects holds fewer than two subjects (<name>.brain.hdr)" >&2
  exit 1
fi

start=$(date +%s)
begin_run "$work" .leave_one_out
echo "subjects: ${#names[@]} in $subjects, $structures structure(s), 1 to $iterations iteration(s)"
echo "workers: ${SEGMENTER_WORKERS:-one per hardware thread ($(nproc))}"

for held in "${names[@]}"; do
  fold=$work/$held
  mkdir -p "$fold/subjects" "$fold/models" "$fold/segmented"
  for name in "${names[@]}"; do
    [ "$name" = "$held" ] && continue
    for part in brain.hdr brain.img label.hdr label.img; do
      ln -s "$subjects/$name.$part" "$fold/subjects/$name.$part"
    done
  done
  t0=$(date +%s)
  step "training without $held" "$fold/training.log" \
    "$segmenter" -r 1 -n "$structures" -t "$iterations" "$fold/subjects" "$fold/target"
  echo "$held held out: trained in $(( $(date +%s) - t0 )) s"
  step "model folder without $held" "$fold/model.log" \
    bash "$root/scripts/make_model_folder.sh" "$fold/target" "$fold/models/$iterations"
  for ((k = iterations - 1; k >= 1; k--)); do
    cp -r "$fold/models/$((k + 1))" "$fold/models/$k"
    rm "$fold/models/$k/appearance/clf$k"
  done
  for ((k = 1; k <= iterations; k++)); do
    step "segmentation of $held with $k iteration(s)" "$fold/segmented/$k.log" \
      "$segmenter" -m "$fold/models/$k" "$subjects/$held.brain.hdr" "$fold/segmented/$k.img"
  done
done

# processor_time FILE COMMAND...: runs COMMAND and writes its processor time in seconds
# (user + system of the process and its threads) to FILE; the status is COMMAND's.
processor_time() {
  /usr/bin/python3 -c 'import resource, subprocess, sys
status = subprocess.run(sys.argv[2:]).returncode
r = resource.getrusage(resource.RUSAGE_CHILDREN)
open(sys.argv[1], "w").write(f"{r.ru_utime + r.ru_stime:.1f}\n")
sys.exit(0 if status == 0 else 1)' "$@"
}

mkdir -p "$work/timed"
for ((k = 1; k <= iterations; k++)); do
  step "timed training with $k iteration(s)" "$work/timed/$k.log" \
    processor_time "$work/timed/$k.seconds" \
    "$segmenter" -r 1 -n "$structures" -t "$k" "$subjects" "$work/timed/target$k"
  echo "all ${#names[@]} subjects, $k iteration(s): $(cat "$work/timed/$k.seconds") s of processor time"
done

step "scoring" "$work/scoring.log" /usr/bin/python3 - "$work" "$subjects" "$structures" "$iterations" "${names[@]}" <<'EOF'
import sys
import warnings

import nibabel
import numpy

work, subjects, n, T, names = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5:]


def voxels(path):
    return numpy.asarray(nibabel.load(path).dataobj).squeeze()


dice = numpy.full((T, len(names), n), numpy.nan)
ratio = numpy.full((T, len(names), n), numpy.nan)
with open(f"{work}/subjects.log", "w") as log:
    for s, name in enumerate(names):
        ref = voxels(f"{subjects}/{name}.label.hdr")
        for k in range(1, T + 1):
            seg = voxels(f"{work}/{name}/segmented/{k}.hdr")
            if seg.shape != ref.shape:
                sys.exit(f"{name}: segmentation {seg.shape} and labels {ref.shape} differ in size")
            for label in range(1, n + 1):
                a, b = seg == label, ref == label
                na, nb = int(a.sum()), int(b.sum())
                if na + nb:
                    dice[k - 1, s, label - 1] = 2.0 * numpy.logical_and(a, b).sum() / (na + nb)
                if nb:
                    ratio[k - 1, s, label - 1] = na / nb
                log.write(f"{name} iterations {k} label {label}: Dice {dice[k - 1, s, label - 1]:.3f}"
                          f" voxels {na} reference {nb} ratio {ratio[k - 1, s, label - 1]:.3f}\n")

# A label absent from both volumes has no Dice, one absent from the reference no ratio:
# the means pass over them (an all-empty mean is nan, without its warning).
warnings.simplefilter("ignore", RuntimeWarning)
labels = range(1, n + 1)
# Each subject's mean Dice over labels, and its difference to the one-iteration model.
subject_mean = numpy.nanmean(dice, axis=2)
gain = subject_mean - subject_mean[0]
with open(f"{work}/table.txt", "w") as table:
    table.write("| iterations | " + " | ".join(f"Dice {l}" for l in labels) + " | mean Dice"
                " | SD between subjects | min-max between subjects | better than 1 iteration"
                " | difference to 1 iteration (mean +- SD) | "
                + " | ".join(f"volume ratio {l}" for l in labels) + " | training processor time |\n")
    table.write("|---:|" + "---:|" * (2 * n + 6) + "\n")
    for k in range(1, T + 1):
        per_label = numpy.nanmean(dice[k - 1], axis=0)
        means = subject_mean[k - 1]
        with open(f"{work}/timed/{k}.seconds") as f:
            seconds = float(f.read())
        better = "" if k == 1 else f"{int((gain[k - 1] > 0).sum())} of {len(names)}"
        difference = "" if k == 1 else f"{numpy.nanmean(gain[k - 1]):+.3f} +- {numpy.nanstd(gain[k - 1], ddof=1):.3f}"
        table.write(f"| {k} | " + " | ".join(f"{d:.3f}" for d in per_label)
                    + f" | {numpy.nanmean(per_label):.3f} | {numpy.nanstd(means, ddof=1):.3f}"
                    + f" | {numpy.nanmin(means):.3f}-{numpy.nanmax(means):.3f} | {better} | {difference} | "
                    + " | ".join(f"{r:.3f}" for r in numpy.nanmean(ratio[k - 1], axis=0))
                    + f" | {seconds:.0f} s |\n")
EOF
cat "$work/table.txt"
echo "per subject: $work/subjects.log"
echo "wall time: $(( $(date +%s) - start )) s"
