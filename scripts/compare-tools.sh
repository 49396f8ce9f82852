#!/usr/bin/env bash
# Runs two builds of the tool over the same pages with the same options and
# compares everything they produce: every output file byte for byte (cmp),
# standard output, standard error and the exit status. For checking that a
# change of the code leaves the tool's behaviour as it was.
#
#   scripts/compare-tools.sh OLD_TOOL NEW_TOOL [INPUT...]
#
# Without inputs it takes examples/*.bmp and the sample files of every format
# in fuzz/corpus/file_readers. Prints the number of runs and files compared
# and each difference; exits 1 when there is any.
set -uo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 OLD_TOOL NEW_TOOL [INPUT...]" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
inputs=("$@")
if [ ${#inputs[@]} -eq 0 ]; then
  inputs=(examples/*.bmp fuzz/corpus/file_readers/*)
fi
# PDFs carry their creation date: one fixed date for both.
export SOURCE_DATE_EPOCH=1700000000
work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

# The inputs under plain names, so that both tools see the same paths.
mkdir -p "$work/in"
names=()
for input in "${inputs[@]}"; do
  [ -f "$input" ] || continue
  name=in/$(printf '%03d' ${#names[@]})-$(basename "$input")
  cp "$input" "$work/$name"
  names+=("$name")
done

option_sets=(
  ""
  "--method global"
  "--method global --shift 2"
  "--method global --shift -1"
  "--method fixed --threshold 9"
  "--method auto"
  "--method auto --flat-share 0.5"
  "--rule grey"
  "--method auto --rule grey"
  "--bw-level 7 --adjoin-diff-level 6"
  "--adjoin-diff-level 4"
  "--dropout max"
  "--dropout red --method auto"
  "--despeckle 4"
  "--dropout max --method auto --despeckle 4"
  "--clean"
  "--clean --method auto --despeckle 2"
  "--call ColorToBinary"
  "--call GrayToBinary"
  "--call MakeBinaryImage"
  "--call MakeBinaryImage --mode 0 --value -2"
  "--call MakeBinaryImage --mode 1 --value 9"
  "--call MakeBinaryImage --mode 3"
  "--dpi 300"
  "--dpi 200,100"
  "--max-pixels 1000"
)
formats=(keep bmp tiff png pbm pdf)

runs=0
files=0
differences=0
differ() {
  echo "DIFFERENT: $*"
  differences=$((differences + 1))
}

# Runs both tools, one job each so that -v lists the pages in one order,
# with the same arguments (OUT stands for each one's own
# output place) and compares what they print and return.
compare_run() {
  local label=$1
  shift
  local side
  for side in old new; do
    local tool=$old
    [ $side = new ] && tool=$new
    mkdir -p "$work/$side"
    local args=()
    local word
    for word in "$@"; do args+=("${word//OUT/$work/$side/out}"); done
    (cd "$work" && "$tool" "${args[@]}" >"$work/$side.stdout" 2>"$work/$side.stderr")
    echo $? >"$work/$side.status"
    # The paths differ, and so does the time that -v gives a batch.
    sed -i -e "s|$work/$side/out|OUT|g" -e '/^tonecut: [0-9]* files in [0-9.]* s/d' "$work/$side.stdout" \
      "$work/$side.stderr"
  done
  runs=$((runs + 1))
  local part
  for part in stdout stderr status; do
    cmp -s "$work/old.$part" "$work/new.$part" || differ "$label: $part"
  done
}

compare_outputs() {
  local label=$1
  local file
  for file in $(cd "$work/old" && find . -type f | sort); do
    files=$((files + 1))
    if [ ! -f "$work/new/$file" ]; then
      differ "$label: $file missing"
    elif ! cmp -s "$work/old/$file" "$work/new/$file"; then
      differ "$label: $file"
    fi
  done
  for file in $(cd "$work/new" && find . -type f | sort); do
    [ -f "$work/old/$file" ] || differ "$label: $file is new"
  done
  rm -rf "$work/old" "$work/new"
}

for options in "${option_sets[@]}"; do
  for format in "${formats[@]}"; do
    format_args=()
    [ "$format" = keep ] || format_args=(-f "$format")
    # shellcheck disable=SC2086
    compare_run "-d, $format, $options" -v -j 1 $options "${format_args[@]}" "${names[@]}" -d OUT
    compare_outputs "-d, $format, $options"
  done
  # shellcheck disable=SC2086
  compare_run "--info, $options" --info $options "${names[@]}"
  # Every page of every input in one document.
  for format in tiff pdf pbm; do
    # shellcheck disable=SC2086
    compare_run "-o, $format, $options" $options "${names[@]}" -o OUT/all.$format
    compare_outputs "-o, $format, $options"
  done
done
# Standard output, and usage errors.
for name in "${names[@]}"; do
  compare_run "stdout, $name" "$name" -o -
  cmp -s "$work/old.stdout" "$work/new.stdout" || differ "stdout bytes of $name"
done
for words in "--method fixed" "--threshold 3" "--call ColorToBinary --method global" "--flat-share 0.5" \
  "--mode 1" "--clean --call GrayToBinary" "--rule grey --method global" "-q -v" "--dropout cyan" "--verbos" "--shift x --method global"; do
  # shellcheck disable=SC2086
  compare_run "usage: $words" $words "${names[0]}" -o OUT/x.bmp
done

echo "$runs runs, $files output files compared, $differences differences"
[ $differences -eq 0 ]
