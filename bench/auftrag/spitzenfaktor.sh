#!/usr/bin/env bash
# The pipeline's peak memory as a multiple of a photo's decoded size (the runner's
# SPITZENFAKTOR): one photo per job at one worker, its peak resident set from /usr/bin/time -v,
# for the full size, a scaled size and both. The photo is enlarged with vips to the megapixels
# asked for, as baseline and progressive (the output keeps the source's mode), with 4:2:0 and
# 4:4:4 chroma (named: at this quality vips alone would pick 4:4:4), and as gray. The decoded
# size is width x height x channels (1 for gray).
#
# Usage: bench/auftrag/spitzenfaktor.sh [program] [photo] [enlargements...]
#   program       default build/src/main/quorvanta-kern beside this checkout
#   photo         default tests/daten/fotos/olympus-ep3-12mp.jpg (12 MP)
#   enlargements  default "1 2 2.9" (12, 48 and 100 megapixels)
# Needs /usr/bin/time, vips and exiftool.
set -euo pipefail

wurzel="$(cd "$(dirname "$0")/../.." && pwd)"
programm="${1:-$wurzel/build/src/main/quorvanta-kern}"
foto="${2:-$wurzel/tests/daten/fotos/olympus-ep3-12mp.jpg}"
shift $(($# > 2 ? 2 : $#))
faktoren=("${@:-1 2 2.9}")
# shellcheck disable=SC2206
faktoren=(${faktoren[*]})

arbeit="$(mktemp -d /tmp/qk-spitze-XXXXXX)"
trap 'rm -rf "$arbeit"' EXIT
printf '%-30s %-26s %10s %12s %7s\n' foto groessen spitze_MiB dekodiert_MiB faktor

for f in "${faktoren[@]}"; do
    for art in ",subsample-mode=on" ",subsample-mode=on,interlace" ",subsample-mode=off" \
        ",subsample-mode=off,interlace" grau; do
        name="x${f}${art//[,=]/_}.jpg"
        kanaele=3
        if [ "$art" = grau ]; then
            kanaele=1
            vips resize "$foto" "$arbeit/gross.v" "$f"
            vips colourspace "$arbeit/gross.v" "$arbeit/$name[Q=92]" b-w
            rm -f "$arbeit/gross.v"
        else
            vips resize "$foto" "$arbeit/$name[Q=92$art]" "$f"
        fi
        read -r b h < <(exiftool -q -s3 -ImageWidth -ImageHeight "$arbeit/$name" | paste -sd' ')
        for g in '[{"grenze":"voll"}]' '[{"grenze":"lange_kante","px":2048}]' \
                 '[{"grenze":"voll"},{"grenze":"lange_kante","px":2048}]'; do
            rm -rf "$arbeit/aus"
            printf '{"quellen":["%s"],"ziel":{"art":"ordner","ordner":"%s"},"groessen":%s,"gleichzeitig":1}' \
                "$arbeit/$name" "$arbeit/aus" "$g" > "$arbeit/job.json"
            /usr/bin/time -v -o "$arbeit/zeit" "$programm" auftrag "$arbeit/job.json" > /dev/null
            kb=$(awk -F': ' '/Maximum resident/ { print $2 }' "$arbeit/zeit")
            printf '%-30s %-26s %10.1f %12.1f %7.2f\n' "$name" "$(echo "$g" | grep -o '"grenze":"[a-z_]*"' | cut -d'"' -f4 | paste -sd+)" \
                "$(echo "$kb / 1024" | bc -l)" "$(echo "$b * $h * $kanaele / 1048576" | bc -l)" \
                "$(echo "$kb * 1024 / ($b * $h * $kanaele)" | bc -l)"
        done
    done
done
