#!/usr/bin/env bash
# Turns a training target folder into a model folder that segmentation reads:
#   model/appearance/clf        from target/1/clf
#   model/appearance/clf<d>     from target/<d+1>/clf
# and copies the settings, atlas, known voxels, intensity templates and label mapping.
# Last it writes model/appearance/model_record.txt, the record of what it put there (its
# grammar is in app/ModelRecord.h): segmentation checks a folder against it before any
# work, so that a copy cut short or mixed up is refused rather than segmenting with wrong
# labels.
# Only a finished training is taken: the program writes target/training_done.txt
# ("Iterations: N") after the last iteration, and each of the N iteration folders must
# hold its tree.
# The model folder must not exist yet or be empty: segmentation loads every clf<d> it
# finds, so trees of an earlier model must never stay beside the new ones. The folder is
# built under a temporary name beside it and moved into place whole, so a copy or a
# record that fails leaves no model folder and no temporary folder. Ctrl-C (SIGINT),
# SIGTERM and SIGHUP clean up the same way and then end the script by that signal.
# A folder that segmentation would refuse whatever it is given (a settings file without
# a setting, a text file or a record larger than the program reads) is not made.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 training-target model-folder" >&2
  exit 1
fi
# Every tool the script runs, with the Debian package that brings it, is there before
# anything is made: one found missing halfway would leave the work half-done, or a record
# without its digests.
for tool in awk:mawk basename:coreutils cp:coreutils dirname:coreutils head:coreutils ls:coreutils \
            mkdir:coreutils mv:coreutils rm:coreutils rmdir:coreutils sed:sed sha256sum:coreutils wc:coreutils; do
  if ! type -P -- "${tool%%:*}" > /dev/null; then
    echo "make_model_folder.sh: ${tool%%:*} is missing; install it (Debian: ${tool#*:}) and run the script again" >&2
    exit 1
  fi
done
# A write beyond a file size limit fails as on a full disk (and ends the script with its
# cleanup) rather than killing the script or a tool by SIGXFSZ halfway.
trap '' XFSZ
target=$1
model=$2
done_file="$target/training_done.txt"
if [ ! -f "$done_file" ]; then
  echo "the training in $target did not finish (no $done_file)" >&2
  exit 1
fi
# At most two digits, so that the range test below never meets a number the shell cannot hold.
iterations=$(sed -n 's/^Iterations: \([1-9][0-9]\{0,1\}\)$/\1/p' "$done_file" | head -n 1)
if [ -z "$iterations" ] || [ "$iterations" -lt 1 ] || [ "$iterations" -gt 20 ]; then
  echo "unreadable iteration count in $done_file" >&2
  exit 1
fi
for ((d = 1; d <= iterations; d++)); do
  if [ ! -f "$target/$d/clf" ]; then
    echo "no trained classifier $target/$d/clf" >&2
    exit 1
  fi
done
for f in setting.txt atlas.3dm known.3dm mri_intensity_template.3dm mri_intensity_common.3dm \
         label_mapping.txt; do
  if [ ! -f "$target/$f" ]; then
    echo "missing $target/$f" >&2
    exit 1
  fi
done
shown=$model
# "model/" names the folder "model": the move below needs its plain name.
while [ "${#model}" -gt 1 ] && [ "${model%/}" != "$model" ]; do model=${model%/}; done
if [ -L "$model" ] || { [ -e "$model" ] && { [ ! -d "$model" ] || [ -n "$(ls -A -- "$model")" ]; }; }; then
  echo "the model folder $shown exists and is not an empty folder; make the model in a new folder" >&2
  exit 1
fi
parent=$(dirname -- "$model")
base=$(basename -- "$model")
# The parent folders that are missing, outermost first.
missing=()
p=$parent
while [ ! -e "$p" ] && [ ! -L "$p" ]; do
  missing=("$p" "${missing[@]}")
  p=$(dirname -- "$p")
done
# The parent folders this run made, outermost first, and the temporary folder: each is
# recorded together with its making (see hold below), so that the cleanup removes exactly
# the folders this run made.
made_parents=()
staging=""
# Removes the temporary folder and, after a failure (status $1 not 0), the parent folders
# this run made that are still empty. SIGINT, SIGTERM and SIGHUP are ignored from here on,
# by the removing commands too, so that a second Ctrl-C cannot cut the removal short.
remove_partial() {
  trap '' INT TERM HUP
  if [ -n "$staging" ]; then rm -rf -- "$staging"; fi
  if [ "$1" -ne 0 ]; then
    local i
    for ((i = ${#made_parents[@]} - 1; i >= 0; i--)); do rmdir -- "${made_parents[i]}" 2>/dev/null || true; done
  fi
}
# Between hold and release a signal is only noted in $held, and release acts on it. In
# between, the script makes one folder (or moves the finished one into place) by a
# command that ignores the three signals (a signal can end only the subshell before that
# command starts, and then nothing is done), so the command's status says whether it
# did its work, and the script records that before release. Bash may run a trap as soon
# as that command has returned, before the record: the hold makes that harmless.
holding=0
held=""
hold() { holding=1; }
release() {
  holding=0
  if [ -n "$held" ]; then interrupted "$held"; fi
}
on_signal() {
  if [ "$holding" -eq 1 ]; then held=$1; else interrupted "$1"; fi
}
cleanup() {
  local status=$?
  # An end between hold and release with a signal noted: the signal decides.
  holding=0
  if [ -n "$held" ]; then interrupted "$held"; fi
  [ "$status" -eq 0 ] || status=1
  remove_partial "$status"
  exit "$status"
}
# On SIGINT, SIGTERM or SIGHUP: the cleanup of a failure, then the death by that same
# signal (not an exit status), so that a calling shell sees the interrupt and stops its
# loop. The EXIT trap is dropped first: it would clean up again and exit with status 1.
interrupted() {
  trap '' INT TERM HUP
  trap - EXIT
  remove_partial 1
  trap - "$1"
  kill -s "$1" $$
}
trap cleanup EXIT
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM
trap 'on_signal HUP' HUP
# One parent folder at a time, so that each one this run makes is recorded. A folder that
# another process made meanwhile is used and not recorded. For one that is still not a
# folder (a file in the way, no permission, a name too long) "mkdir -p" runs, so that its
# message says why, as for the whole path.
for d in "${missing[@]}"; do
  hold
  if (trap '' INT TERM HUP; exec mkdir -- "$d") 2>/dev/null; then made_parents+=("$d"); fi
  release
  [ -d "$d" ] || mkdir -p -- "$d"
done
# The temporary folder is named by this run: the model's name, the script's pid and a
# count, the next count where that name is taken (left by a run that was killed, or made
# by a run on another machine that shares the folder). It is made and recorded as a
# parent folder is. Where mkdir fails and the name is not taken, it runs once more with
# its message, which says why, and the script ends.
count=0
while [ -z "$staging" ]; do
  name="$parent/.$base.partial.$$.$count"
  count=$((count + 1))
  hold
  if (trap '' INT TERM HUP; exec mkdir -- "$name") 2>/dev/null; then
    staging=$name
  elif [ ! -e "$name" ] && [ ! -L "$name" ]; then
    if (trap '' INT TERM HUP; exec mkdir -- "$name"); then staging=$name; fi
  fi
  release
  if [ -z "$staging" ] && [ ! -e "$name" ] && [ ! -L "$name" ]; then exit 1; fi
done
# The temporary folder is the model folder to be: made by mkdir, it has the usual
# permissions, and once it is moved into place nothing of this run is left to remove.
mkdir -- "$staging/appearance"
cp -- "$target/1/clf" "$staging/appearance/clf"
for ((d = 1; d < iterations; d++)); do
  cp -- "$target/$((d + 1))/clf" "$staging/appearance/clf$d"
done
for f in setting.txt atlas.3dm known.3dm mri_intensity_template.3dm mri_intensity_common.3dm \
         label_mapping.txt; do
  cp -- "$target/$f" "$staging/appearance/$f"
done
# The record (its grammar is in app/ModelRecord.h): the trees and volumes with their sizes
# in bytes and SHA-256 digests, the settings' values, the label mapping by name (text
# files are checked by their content, so that a label value may be edited). Every value
# is taken and checked first, so that a tool that fails or gives no output (a digest
# that fails, a full disk) ends the script with one line, and the record is then written
# in one go.
# No pipeline and no command substitution runs once the traps are set. A signal that
# lands while bash forks the first command of a pipeline has its trap run before the
# pipeline is under way, and there bash takes each simple command of the trap for the
# pipeline's last one: it waits for the forked command and gets that command's status,
# so that the trap's tests go wrong (the signal was noted as held, and acted on only as
# the script ended, after the move). Bash parses the text of a command substitution as it
# expands it, and a trap run during that parse is parsed as part of it and fails. So each
# tool is a command of its own whose output goes to the file that the record later takes
# the place of, and the shell reads that file.
rec="$staging/appearance/model_record.txt"

# Ends the script (its cleanup removes what it made) with one line: what failed ($1) and,
# where the tool gave one, the reason its message ($2, where given) ends with.
record_failed() {
  local reason=${2:-}
  reason=${reason##*: }
  echo "make_model_folder.sh: $1${reason:+ ($reason)}, so the model folder $shown was not made" >&2
  exit 1
}
# The first line of the record's file in $out; empty where there is none.
read_output() {
  out=""
  read -r out < "$rec" || true
}
# take <source> <tool> [argument ...]: runs the tool on the standard input given to take,
# its output to the record's file and its messages to the same file opened apart, so that
# a message is written over the start of the output (it is read even where the output
# filled the disk); $out is then the first line. A tool that fails ends the script with
# one line naming it and the source of the copy it read.
take() {
  local source=$1
  shift
  if ! "$@" > "$rec" 2> "$rec"; then
    read_output
    record_failed "$1 failed on the copy of $source" "$out"
  fi
  read_output
}
# The program reads a settings file, a label mapping and a record of at most this many
# bytes (kMaxModelTextBytes, app/ModelFolder.h), and refuses a larger one.
max_text_bytes=1048576
# The files recorded by their bytes, the trees first, and where each was copied from.
names=(clf)
sources=("$target/1/clf")
for ((d = 1; d < iterations; d++)); do
  names+=("clf$d")
  sources+=("$target/$((d + 1))/clf")
done
for f in atlas.3dm known.3dm mri_intensity_template.3dm mri_intensity_common.3dm; do
  names+=("$f")
  sources+=("$target/$f")
done
record="segmenter model record 3"$'\n'"trees $iterations"$'\n'
for ((i = 0; i < ${#names[@]}; i++)); do
  file="$staging/appearance/${names[i]}"
  take "${sources[i]}" wc -c < "$file"
  if [[ ! $out =~ ^\ *([0-9]+)$ ]]; then record_failed "wc failed on the copy of ${sources[i]}" "$out"; fi
  bytes=${BASH_REMATCH[1]}
  take "${sources[i]}" sha256sum < "$file"
  if [[ ! $out =~ ^([0-9a-f]{64})\ \ -$ ]]; then
    record_failed "sha256sum failed on the copy of ${sources[i]}" "$out"
  fi
  record+="${names[i]} $bytes ${BASH_REMATCH[1]}"$'\n'
done
# The text files the program reads whole, by their size.
for f in setting.txt label_mapping.txt; do
  take "$target/$f" wc -c < "$staging/appearance/$f"
  if [[ ! $out =~ ^\ *([0-9]+)$ ]]; then record_failed "wc failed on the copy of $target/$f" "$out"; fi
  if [ "${#BASH_REMATCH[1]}" -gt 9 ] || [ "${BASH_REMATCH[1]}" -gt "$max_text_bytes" ]; then
    record_failed "$target/$f is ${BASH_REMATCH[1]} bytes, more than segmentation reads ($max_text_bytes)"
  fi
done
# The settings' values, one line a key, read as the program's settings reader reads the
# file: in pieces through a line end, at most 199 characters each, after a UTF-8
# byte-order mark; text from a NUL byte on is not part of a piece. A piece's key is its
# text before the first ':' without blanks at its ends; its value, the text after it split
# at blanks, tabs and line ends, counts where it has a field. The keys stand in the order
# they first appear with a value, each with the value of its last piece that gives one
# (the reader keeps a key's last value). A key that holds a blank or anything but
# printable ASCII is left out, and so is one whose value holds anything but that. Each
# is printed as "<key> <value>", no longer than its piece; the last line, "settings: <n>",
# counts them, so that output cut short is told from a whole one (a key holds no ':').
LC_ALL=C take "$target/setting.txt" awk '
  BEGIN { nul = sprintf("%c", 0) }
  NR == 1 { sub(/^\357\273\277/, "") }
  {
    rest = $0 "\n"
    while (rest != "") {
      piece = substr(rest, 1, 199)
      rest = substr(rest, 200)
      cut = index(piece, nul)
      if (cut > 0) piece = substr(piece, 1, cut - 1)
      colon = index(piece, ":")
      if (colon == 0) continue
      key = substr(piece, 1, colon - 1)
      value = substr(piece, colon + 1)
      sub(/^ +/, "", key)
      sub(/ +$/, "", key)
      gsub(/[ \t\r\n]+/, " ", value)
      sub(/^ /, "", value)
      sub(/ $/, "", value)
      if (key == "" || key ~ /[^!-~]/ || value == "") continue
      if (!(key in last)) order[++n] = key
      last[key] = value
    }
  }
  END {
    for (i = 1; i <= n; i++)
      if (last[order[i]] !~ /[^ -~]/) {
        print order[i] " " last[order[i]]
        printed++
      }
    print "settings: " printed + 0
  }' < "$staging/appearance/setting.txt"
settings=()
mapfile -t settings < "$rec"
kept=$((${#settings[@]} - 1))
if [ "$kept" -lt 0 ] || [ "${settings[kept]}" != "settings: $kept" ]; then
  record_failed "awk failed on the copy of $target/setting.txt"
fi
# A settings file without a setting is no model the program loads (it names no
# ModelType), and a record without one would check no value of it.
if [ "$kept" -eq 0 ]; then
  record_failed "$target/setting.txt holds no setting (a \"key: value\" line in printable ASCII)"
fi
printf -v lines 'setting.txt setting %s\n' "${settings[@]:0:kept}"
record+="$lines""label_mapping.txt text"$'\n'"end"$'\n'
# The record holds only ASCII, so its length in characters is its size in bytes.
if [ "${#record}" -gt "$max_text_bytes" ]; then
  what="the settings of $target/setting.txt make a model record of ${#record} bytes"
  record_failed "$what, more than segmentation reads ($max_text_bytes)"
fi
# The record takes the place of the tools' output. A message of the write (a full disk)
# goes to the same file opened apart, over the start of what was written, as for a tool.
if ! printf '%s' "$record" > "$rec" 2> "$rec"; then
  read_output
  record_failed "writing the model record failed" "$out"
fi
# One rename: onto a missing name or an empty folder, never into an existing folder. It
# is the last step, made between hold and release by a command that ignores the three
# signals (as the folders are made), so that its status says whether the folder was
# moved: a signal noted before it ends the script without a move; one that comes while
# it runs finds the folder in place, whole, and ends the script after its line.
hold
if [ -z "$held" ] && (trap '' INT TERM HUP; exec mv -T -- "$staging" "$model"); then staging=""; fi
if [ -n "$staging" ]; then
  release
  exit 1
fi
echo "model folder $shown: $iterations classifier(s)"
release
