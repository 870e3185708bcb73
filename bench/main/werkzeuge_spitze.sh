#!/usr/bin/env bash
# The peak memory of the tool commands `probe` and `vergleich` per pixel of the frame they read
# (PROBE_JE_PIXEL and VERGLEICH_JE_PIXEL in src/main/werkzeuge.cpp): the peak resident set from
# /usr/bin/time -v, less that of the same command on a 64-pixel thumbnail, over width x height.
# The photo is enlarged with vips to 12 and 25 megapixels (below and above the 16 MP up to which
# `probe` scores the whole picture), in colour with and without chroma subsampling, baseline and
# progressive, and in gray; `vergleich` compares each with itself.
#
# Usage: bench/main/werkzeuge_spitze.sh [program] [photo of 12 MP]
# Needs /usr/bin/time and vips.
set -euo pipefail

wurzel="$(cd "$(dirname "$0")/../.." && pwd)"
programm="${1:-$wurzel/build/src/main/quorvanta-kern}"
foto="${2:-$wurzel/tests/daten/fotos/olympus-ep3-12mp.jpg}"
arbeit="$(mktemp -d /tmp/qk-werkzeuge-XXXXXX)"
trap 'rm -rf "$arbeit"' EXIT

spitze() { # command...: peak resident set in bytes
    /usr/bin/time -v -o "$arbeit/zeit" "$@" > /dev/null 2>&1 || true
    echo $(($(awk -F': ' '/Maximum resident/ { print $2 }' "$arbeit/zeit") * 1024))
}

vips thumbnail "$foto" "$arbeit/klein.jpg" 64
fest_probe=$(spitze "$programm" probe "$arbeit/klein.jpg")
fest_vergleich=$(spitze "$programm" vergleich "$arbeit/klein.jpg" "$arbeit/klein.jpg")

printf '%-40s %6s %8s %10s\n' bild MP probe vergleich
for mal in 1 1.45; do
    vips resize "$foto" "$arbeit/gross.v" "$mal"
    vips colourspace "$arbeit/gross.v" "$arbeit/grau.v" b-w
    for art in "gross.v:Q=92,subsample-mode=on" "gross.v:Q=92,subsample-mode=on,interlace" \
        "gross.v:Q=92,subsample-mode=off" "gross.v:Q=92,subsample-mode=off,interlace" \
        "grau.v:Q=92" "grau.v:Q=92,interlace"; do
        bild="$arbeit/${mal}_${art//[:,=.]/_}.jpg"
        vips copy "$arbeit/${art%%:*}" "$bild[${art#*:}]"
        pixel=$(($(vipsheader -f width "$bild") * $(vipsheader -f height "$bild")))
        p=$(spitze "$programm" probe "$bild")
        v=$(spitze "$programm" vergleich "$bild" "$bild")
        printf '%-40s %6.1f %8.1f %10.1f\n' "$(basename "$bild")" "$(echo "$pixel / 10^6" | bc -l)" \
            "$(echo "($p - $fest_probe) / $pixel" | bc -l)" \
            "$(echo "($v - $fest_vergleich) / $pixel" | bc -l)"
    done
done
