#!/usr/bin/env bash
# The README's recipe for many folders on one machine, run with GNU parallel over a small
# archive: every folder's outputs, the overall status, a damaged file failing only its own
# folder, a temporary file left by a killed run passed over, and a second run that only does
# what is left.
#
#   tests/engine/pelraw/parallel_recipe_test.sh PELRAW CORPUS_MAKER
set -euo pipefail
pelraw=$(realpath "$1")
corpus_maker=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
command -v parallel >/dev/null || { echo "GNU parallel is missing (scripts/setup.sh installs it)"; exit 1; }

"$corpus_maker" "$scratch/corpus" >/dev/null
archive="$scratch/archive"
mkdir -p "$archive/2024/spring" "$archive/2024/summer trip" "$archive/2025"
cp "$scratch/corpus/camera.jpg" "$archive/2024/spring/IMG_1.jpg"
cp "$scratch/corpus/camera.jpg" "$archive/2024/spring/IMG_2.jpg"
cp "$scratch/corpus/canon_ljpeg.cr2" "$archive/2024/spring/IMG_3.CR2"
cp "$scratch/corpus/nikon.nef" "$archive/2024/summer trip/DSC_1.NEF"
cp "$scratch/corpus/dng.dng" "$archive/2025/shot.dng"
# A run killed outright leaves its temporary file: never an input.
head -c 2000 "$scratch/corpus/camera.jpg" >"$archive/2025/.pelraw-Ab12Cd"
expected="./2024/spring/IMG_1.jpg
./2024/spring/IMG_1_res64.jpg
./2024/spring/IMG_2.jpg
./2024/spring/IMG_2_res64.jpg
./2024/spring/IMG_3.CR2
./2024/spring/IMG_3_res64.jpg
./2024/summer trip/DSC_1.NEF
./2024/summer trip/DSC_1_res64.jpg
./2025/.pelraw-Ab12Cd
./2025/shot.dng
./2025/shot_res64.jpg"

# The recipe, as the README gives it.
recipe() {
  find "$archive" -type d -print0 |
    parallel -0 --will-cite --joblog "$scratch/jobs.log" \
      PELRAW_THREADS=1 "$pelraw" -i -R 64 -X decode -L {} >"$scratch/out.txt" 2>"$scratch/err.txt"
}

fail() { echo "FAIL: $*"; cat "$scratch/err.txt"; exit 1; }

recipe || fail "the first run's status is $?"
actual=$(cd "$archive" && find . -type f | sort)
[[ "$actual" == "$expected" ]] || { diff <(echo "$expected") <(echo "$actual"); fail "outputs"; }
for f in "$archive"/*/*/*_res64.jpg "$archive"/2025/*_res64.jpg; do
  [[ $(head -c 2 "$f" | od -An -tx1 | tr -d ' ') == ffd8 ]] || fail "$f is no JPEG"
done

# Again: nothing to do, existing outputs kept without a question (no terminal), status 0.
outputs=("$archive"/*/*/*_res64.jpg "$archive"/2025/*_res64.jpg)
touch -d '1 minute ago' "${outputs[@]}"
stamps=$(stat -c '%Y %i' "${outputs[@]}")
recipe || fail "the second run's status is $?"
[[ $(stat -c '%Y %i' "${outputs[@]}") == "$stamps" ]] || fail "an output was replaced"
[[ $(grep -c "already exists, kept" "$scratch/err.txt") == 5 ]] || fail "kept outputs not said"

# A damaged file fails its folder's job only; the overall status counts the failed jobs.
cp "$scratch/corpus/cut_nikon_d2x.nef" "$archive/2024/spring/IMG_4.NEF"
rm "$archive/2024/summer trip/DSC_1_res64.jpg"
status=0
recipe || status=$?
[[ $status == 1 ]] || fail "a run with one damaged file ends with $status, not 1"
[[ -f "$archive/2024/summer trip/DSC_1_res64.jpg" ]] || fail "the missing output was not made again"
[[ ! -e "$archive/2024/spring/IMG_4_res64.jpg" ]] || fail "an output of the damaged file"
grep -q "IMG_4.NEF" "$scratch/err.txt" || fail "the damaged file is not named"
echo "parallel recipe: ok"
