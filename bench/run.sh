#!/usr/bin/env bash
# Benchmark of the main job: photo-like 24-megapixel camera JPEGs resized to width 1200 at
# quality 90, as the application asks for it, against a plain full-size libjpeg-turbo decode
# (djpeg), vipsthumbnail and GraphicsMagick. Prints time per file and peak memory of each.
#
#   bench/run.sh [files] [rounds] [folder]   defaults: 6 files, 3 rounds (the best round
#                                            counts); "folder" runs only the folder run
#
# Not a test: timings depend on the machine and its load.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-6}
rounds=${2:-3}
only=${3:-}
work=${BENCH_DIR:-build/bench}
width=6000
height=4000

install_tools() {
    local packages=(imagemagick libjpeg-turbo-progs libvips-tools graphicsmagick
                    libimage-exiftool-perl time bc cmake ninja-build g++ libjpeg62-turbo-dev)
    scripts/install_packages.sh "${packages[@]}" >/dev/null
}

build_pelraw() {
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF \
        -DPELMORA_APP=OFF >/dev/null
    cmake --build build/release --target pelraw -j2 >/dev/null
}

# Photo-like content: a plasma landscape made at a quarter of the size, enlarged, with fine
# sensor-like noise; stored like a camera does it (4:2:2, quality 92) with EXIF.
make_corpus() {
    mkdir -p "$work/corpus"
    for i in $(seq 1 "$files"); do
        local out="$work/corpus/IMG_$(printf %04d "$i").jpg"
        [ -s "$out" ] && continue
        convert -seed "$i" -size $((width / 4))x$((height / 4)) plasma:fractal \
            -resize "${width}x${height}!" -attenuate 0.4 +noise Gaussian \
            -sampling-factor 2x1 -quality 92 "$out"
        exiftool -q -overwrite_original -Make="Pelcam" -Model="Bench 24" \
            -DateTimeOriginal="2026:01:0$(( (i % 9) + 1 )) 10:00:00" -ExposureTime=1/250 \
            -FNumber=5.6 -ISO=200 -FocalLength=35 -ExifImageWidth=$width \
            -ExifImageHeight=$height "$out"
    done
}

# The command line of each tool for one file.
command_for() {
    local tool=$1 file=$2
    case $tool in
        pelraw) echo "build/release/pelraw -i -v -F -Q 90 -O rgb -R 1200 $file" ;;
        pelraw_yuv) echo "build/release/pelraw -i -v -F -Q 90 -O yuv -R 1200 $file" ;;
        djpeg) echo "djpeg -outfile /dev/null $file" ;;
        vips) echo "vipsthumbnail $file --size 1200x -o %s_vips.jpg[Q=90]" ;;
        gm) echo "gm convert $file -resize 1200x -quality 90 ${file%.jpg}_gm.jpg" ;;
    esac
}

# Runs a tool once per corpus file; prints "seconds-per-file peak-kilobytes" (best round).
measure() {
    local tool=$1 best_time="" peak=0
    for round in $(seq 1 "$rounds"); do
        local total=0
        rm -rf "$work/out" && mkdir -p "$work/out"
        for f in "$work"/corpus/IMG_*.jpg; do
            local copy="$work/out/$(basename "$f")"
            cp "$f" "$copy"
            local stats
            # shellcheck disable=SC2046
            # pelraw's status is 1 for every JPEG (not a raw file): only the figures count.
            stats=$( (/usr/bin/time -f "%e %M" $(command_for "$tool" "$copy") || true) 2>&1 \
                    >/dev/null | tail -1)
            total=$(echo "$total + ${stats% *}" | bc -l)
            local kb=${stats#* }
            ((kb > peak)) && peak=$kb
        done
        if [ -z "$best_time" ] || (($(echo "$total < $best_time" | bc -l))); then
            best_time=$total
        fi
    done
    echo "$(echo "scale=3; $best_time / $files" | bc -l) $peak"
}

# A whole folder as the application runs it, with one engine thread and with every core, beside
# two vipsthumbnail processes on halves of the folder and one djpeg per file. Prints "seconds
# per file, peak kilobytes" of each (best round).
measure_folder() {
    local how=$1 best_time="" peak=0
    for round in $(seq 1 "$rounds"); do
        rm -rf "$work/folder" && mkdir -p "$work/folder"
        cp "$work"/corpus/IMG_*.jpg "$work/folder/"
        local start end stats kb
        start=$(date +%s.%N)
        case $how in
            pelraw_1 | pelraw_all)
                local threads=1
                [ "$how" = pelraw_all ] && threads=$(nproc)
                stats=$( (PELRAW_THREADS=$threads /usr/bin/time -f "%e %M" build/release/pelraw                     -i -v -F -Q 90 -O rgb -L "$work/folder" -R 1200 || true) 2>&1 >/dev/null |
                    tail -1)
                kb=${stats#* } ;;
            vips_2)
                local files_list=("$work"/folder/IMG_*.jpg) half
                half=$(( (${#files_list[@]} + 1) / 2 ))
                (vipsthumbnail "${files_list[@]:0:$half}" --size 1200x -o %s_vips.jpg[Q=90]) &
                (vipsthumbnail "${files_list[@]:$half}" --size 1200x -o %s_vips.jpg[Q=90]) &
                wait
                kb=0 ;;
            djpeg)
                for f in "$work"/folder/IMG_*.jpg; do djpeg -outfile /dev/null "$f"; done
                kb=0 ;;
            djpeg_2)
                local all_files=("$work"/folder/IMG_*.jpg) middle
                middle=$(( (${#all_files[@]} + 1) / 2 ))
                (for f in "${all_files[@]:0:$middle}"; do djpeg -outfile /dev/null "$f"; done) &
                (for f in "${all_files[@]:$middle}"; do djpeg -outfile /dev/null "$f"; done) &
                wait
                kb=0 ;;
        esac
        end=$(date +%s.%N)
        local total
        total=$(echo "$end - $start" | bc -l)
        ((kb > peak)) && peak=$kb
        if [ -z "$best_time" ] || (($(echo "$total < $best_time" | bc -l))); then
            best_time=$total
        fi
    done
    echo "$(echo "scale=3; $best_time / $files" | bc -l) $peak"
}

folder_run() {
    printf "\nA folder of %d files as one run (elapsed time per file)\n\n" "$files"
    printf "%-36s %14s %14s\n" "run" "s per file" "peak MB"
    local one="" all="" floor=""
    local floor_2=""
    for how in djpeg djpeg_2 pelraw_1 pelraw_all vips_2; do
        read -r seconds kb < <(measure_folder "$how")
        local label
        case $how in
            djpeg) label="djpeg per file (decode floor)"; floor=$seconds ;;
            djpeg_2) label="djpeg, 2 processes"; floor_2=$seconds ;;
            pelraw_1) label="pelraw -L, PELRAW_THREADS=1"; one=$seconds ;;
            pelraw_all) label="pelraw -L, all $(nproc) cores"; all=$seconds ;;
            vips_2) label="vipsthumbnail, 2 processes" ;;
        esac
        printf "%-36s %14s %14s\n" "$label" "$seconds" "$(echo "scale=1; $kb / 1024" | bc -l)"
    done
    echo
    printf "all cores / one thread throughput: %.2fx (goal >= 1.8x on 2 cores)\n" \
        "$(echo "$one / $all" | bc -l)"
    printf "the machine's own ceiling, two djpeg processes over one: %.2fx\n" \
        "$(echo "$floor / $floor_2" | bc -l)"
    printf "all cores per file / one full decode: %.2fx (goal <= 0.6x)\n" \
        "$(echo "$all / $floor" | bc -l)"
}

main() {
    install_tools
    build_pelraw
    make_corpus
    if [ "$only" = folder ]; then
        folder_run
        return
    fi
    local decoded=$((width * height * 3))
    printf "%d files of %dx%d (%d MB decoded each), width 1200, quality 90, best of %d rounds\n\n" \
        "$files" "$width" "$height" $((decoded / 1000000)) "$rounds"
    printf "%-28s %14s %14s\n" "tool" "s per file" "peak MB"
    local floor=""
    for tool in djpeg pelraw pelraw_yuv vips gm; do
        read -r seconds kb < <(measure "$tool")
        [ "$tool" = djpeg ] && floor=$seconds
        local label
        case $tool in
            djpeg) label="djpeg (full-size decode)" ;;
            pelraw) label="pelraw -R 1200 -O rgb" ;;
            pelraw_yuv) label="pelraw -R 1200 -O yuv" ;;
            vips) label="vipsthumbnail --size 1200x" ;;
            gm) label="gm convert -resize 1200x" ;;
        esac
        printf "%-28s %14s %14s\n" "$label" "$seconds" "$(echo "scale=1; $kb / 1024" | bc -l)"
        if [ "$tool" = pelraw ]; then
            pelraw_seconds=$seconds
            pelraw_kb=$kb
        fi
    done
    echo
    printf "pelraw / decode floor: %.2fx (goal <= 1.3x)\n" "$(echo "$pelraw_seconds / $floor" | bc -l)"
    printf "pelraw peak / decoded picture: %.2fx (goal < 3x)\n" \
        "$(echo "$pelraw_kb * 1024 / $decoded" | bc -l)"
    folder_run
}

main
