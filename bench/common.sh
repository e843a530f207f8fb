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
    cmake ninja-build g++ libfreeimage-dev python3 python3-numpy python3-nibabel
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
