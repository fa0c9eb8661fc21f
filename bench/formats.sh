#!/usr/bin/env bash
# Benchmark of the image formats in the main job: a 12-megapixel HEIC (made here with
# heif-enc) and a 16-bit TIFF of the same picture, resized to width 1200 at quality 90 as the
# application asks for it, beside the library's own full decode of the same file (the floor
# any exact resampler pays) and vipsthumbnail. Prints seconds per file, peak memory and ratios.
#
#   bench/formats.sh [rounds]   default: 3 rounds (the best round counts)
#
# Not a test: timings depend on the machine and its load.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
work=${BENCH_DIR:-build/bench}/formats
width=4000
height=3000

install_tools() {
    local packages=(libheif-examples libvips-tools time bc cmake ninja-build g++ pkg-config
                    libjpeg62-turbo-dev libheif-dev libtiff-dev libpng-dev libwebp-dev
                    liblcms2-dev)
    scripts/install_packages.sh "${packages[@]}" >/dev/null
}

build() {
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF \
        -DPELMORA_APP=OFF >/dev/null
    cmake --build build/release --target pelraw image_decode_floor -j2 >/dev/null
}

# Photo-like content: smooth light over a pattern with fine noise, made by vips; the HEIC at
# heif-enc's quality 90 (x265), the TIFF at 16 bits (each 8-bit value times 257, plus noise in
# the low byte), uncompressed strips.
make_corpus() {
    mkdir -p "$work"
    [ -s "$work/photo.heic" ] && [ -s "$work/photo16.tif" ] && return
    vips gaussnoise "$work/noise.v" $width $height --sigma 12 --mean 0
    vips sines "$work/sines.v" $width $height --hfreq 3 --vfreq 2
    vips linear "$work/sines.v" "$work/light.v" 80 128
    vips bandjoin "$work/light.v $work/light.v $work/light.v" "$work/rgb.v"
    vips add "$work/rgb.v" "$work/noise.v" "$work/noisy.v"
    vips cast "$work/noisy.v" "$work/photo.png" uchar
    heif-enc -q 90 "$work/photo.png" -o "$work/photo.heic" >/dev/null
    vips linear "$work/noisy.v" "$work/deep.v" 257 128
    vips cast "$work/deep.v" "$work/photo16.tif" ushort
    rm -f "$work"/*.v
}

command_for() {
    local tool=$1 file=$2
    case $tool in
        pelraw) echo "build/release/pelraw -i -v -F -Q 90 -O rgb -R 1200 $file" ;;
        floor) echo "build/release/image_decode_floor $file" ;;
        vips) echo "vipsthumbnail $file --size 1200x -o %s_vips.jpg[Q=90]" ;;
    esac
}

# Prints "seconds user system peak-kilobytes" of the best round (the peak of all rounds).
measure() {
    local tool=$1 file=$2 best="" cpu="" peak=0 seconds user system kb
    for round in $(seq 1 "$rounds"); do
        rm -rf "$work/out" && mkdir -p "$work/out"
        local copy="$work/out/$(basename "$file")"
        cp "$file" "$copy"
        local stats
        # shellcheck disable=SC2046
        stats=$( (/usr/bin/time -f "%e %U %S %M" $(command_for "$tool" "$copy") || true) 2>&1 \
                >/dev/null | tail -1)
        read -r seconds user system kb <<<"$stats"
        ((kb > peak)) && peak=$kb
        if [ -z "$best" ] || (($(echo "$seconds < $best" | bc -l))); then
            best=$seconds
            cpu="$user $system"
        fi
    done
    echo "$best $cpu $peak"
}

main() {
    install_tools
    build
    make_corpus
    for file in "$work/photo.heic" "$work/photo16.tif"; do
        echo "$(basename "$file") ($width x $height), best of $rounds rounds:"
        printf "  %-34s %10s %14s %10s\n" tool "s/file" "user + system" "peak MB"
        declare -A seconds
        for tool in floor pelraw vips; do
            read -r s user system kb < <(measure "$tool" "$file")
            seconds[$tool]=$s
            printf "  %-34s %10s %14s %10s\n" \
                "$(command_for "$tool" "$(basename "$file")" | cut -c1-34)" "$s" \
                "$user + $system" "$(echo "scale=1; $kb / 1024" | bc -l)"
        done
        printf "  pelraw / decode floor: %.2fx (goal <= 1.15x); vipsthumbnail / pelraw: %.2fx\n\n" \
            "$(echo "${seconds[pelraw]} / ${seconds[floor]}" | bc -l)" \
            "$(echo "${seconds[vips]} / ${seconds[pelraw]}" | bc -l)"
    done
}

main
