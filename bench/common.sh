# Shared by the study scripts of this folder (sourced, not run): the step runner and the
# program's default build. The sourcing script sets $root (the repository) first.

# step NAME LOG COMMAND...: runs COMMAND with its output in LOG; when it fails, names the
# step NAME, shows the log's last lines and ends the script with status 1.
step() {
  local name=$1 log=$2
  shift 2
  local status=0
  "$@" > "$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$(basename "$0"): $name failed (status $status); last lines of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}

# build_segmenter LOGS: builds build/release/app/segmenter as scripts/run_example.sh does,
# with the logs of its steps in the folder LOGS.
build_segmenter() {
  local logs=$1 build=$root/build/release
  step "installing the build packages" "$logs/packages.log" bash "$root/scripts/ensure_packages.sh" \
    cmake ninja-build g++ libfreeimage-dev nettle-dev python3 python3-numpy python3-nibabel
  # A fresh build folder is configured without the tests; an existing one keeps its options.
  if [ -f "$build/CMakeCache.txt" ]; then
    step "configuring the build" "$logs/configure.log" cmake -S "$root" -B "$build"
  else
    step "configuring the build" "$logs/configure.log" cmake -S "$root" -B "$build" -G Ninja -DSEGMENTER_TESTS=OFF
  fi
  step "building segmenter" "$logs/build.log" cmake --build "$build" -j "$(nproc)" --target segmenter
}

# absolute PATH: PATH taken from the folder the script was started in.
absolute() {
  case $1 in
    /*) echo "$1" ;;
    *) echo "$PWD/$1" ;;
  esac
}

# fresh_work_folder FOLDER MARK: makes FOLDER empty for a new run. An existing folder is
# cleared only when it is empty or holds MARK (left there by an earlier run of the same
# script), so that a folder of the user's own is never removed by mistake.
fresh_work_folder() {
  local folder=$1 mark=$2
  if [ -e "$folder" ] && [ ! -e "$folder/$mark" ] && [ -n "$(ls -A -- "$folder" 2>&1)" ]; then
    echo "$(basename "$0"): the work folder $folder holds files of something else; name a new one" >&2
    exit 1
  fi
  rm -rf -- "$folder"
  mkdir -p -- "$folder"
  touch -- "$folder/$mark"
}

# check_counts STRUCTURES ITERATIONS: ends the script with status 1 unless the number of
# structures is a whole number from 1 to 253 and the number of iterations one from 1 to
# 20, checked as text so that no value reaches the shell's arithmetic.
check_counts() {
  if ! [[ $1 =~ ^([1-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-3])$ ]]; then
    echo "$(basename "$0"): the number of structures must be a whole number from 1 to 253, not '$1'" >&2
    exit 1
  fi
  if ! [[ $2 =~ ^([1-9]|1[0-9]|20)$ ]]; then
    echo "$(basename "$0"): the number of iterations must be a whole number from 1 to 20, not '$2'" >&2
    exit 1
  fi
}

# use_segmenter WORK: when $segmenter is empty, sets it to build/release/app/segmenter,
# built first when missing (the logs in WORK); then names the program.
use_segmenter() {
  if [ -z "$segmenter" ]; then
    segmenter=$root/build/release/app/segmenter
    [ -x "$segmenter" ] || build_segmenter "$1"
  fi
  echo "program: $segmenter"
}

# begin_run WORK MARK: the work folder made afresh (fresh_work_folder), the Python packages
# of the scoring installed when missing, and the program chosen (use_segmenter).
begin_run() {
  fresh_work_folder "$1" "$2"
  step "installing the Python packages" "$1/packages.log" \
    bash "$root/scripts/ensure_packages.sh" python3 python3-numpy python3-nibabel
  use_segmenter "$1"
}
