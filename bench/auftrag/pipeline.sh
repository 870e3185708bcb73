#!/usr/bin/env bash
# End-to-end benchmark of the per-file pipeline: the real program runs jobs over the sample
# photos and /usr/bin/time -v measures wall time, CPU time and peak memory.
#
# Three jobs per photo set: the full size only, a scaled size only (long edge 2048), and both
# sizes in one job (each source read and decoded once for both). Seconds per megapixel are wall
# seconds divided by the megapixels of all sources (counted once per job, whatever the sizes).
#
# Usage: bench/auftrag/pipeline.sh [program] [photo folder] [repeats]
#   program  default build-pipeline/src/main/quorvanta-kern beside this checkout
#   photos   default /work/shared/testdata/photos when present, else tests/daten/fotos
#   repeats  default 3; the fastest run is reported
# Needs /usr/bin/time and exiftool (for the source sizes).
set -euo pipefail

hier="$(cd "$(dirname "$0")" && pwd)"
wurzel="$(cd "$hier/../.." && pwd)"
programm="${1:-$wurzel/build-pipeline/src/main/quorvanta-kern}"
fotos="${2:-}"
if [ -z "$fotos" ]; then
    if [ -d /work/shared/testdata/photos ]; then fotos=/work/shared/testdata/photos; else fotos="$wurzel/tests/daten/fotos"; fi
fi
wiederholungen="${3:-3}"

arbeit="$(mktemp -d /tmp/qk-bench-XXXXXX)"
trap 'rm -rf "$arbeit"' EXIT
mkdir -p "$arbeit/p"
cp "$fotos"/*.jpg "$arbeit/p/"

# Megapixels of all sources, from their frame headers.
mp=$(exiftool -q -q -s3 -ImageWidth -ImageHeight "$arbeit"/p/*.jpg |
    awk 'NR % 2 == 1 { w = $1 } NR % 2 == 0 { s += w * $1 } END { printf "%.2f", s / 1e6 }')
anzahl=$(ls "$arbeit"/p/*.jpg | wc -l)
bytes=$(du -cb "$arbeit"/p/*.jpg | tail -1 | cut -f1)
echo "Quellen: $anzahl Fotos aus $fotos, $mp Megapixel, $bytes Bytes; $(nproc) Prozessoren"
printf '%-24s %8s %8s %8s %10s %s\n' job wand_s cpu_s s_je_MP spitze_MB ergebnisse

messen() { # name groessen-json
    local beste="" zeile=""
    for ((k = 0; k < wiederholungen; k++)); do
        rm -rf "$arbeit/QUORVanta"
        printf '{"quellen":["%s"],"groessen":%s}\n' "$arbeit/p" "$2" > "$arbeit/job.json"
        /usr/bin/time -v -o "$arbeit/zeit" "$programm" auftrag "$arbeit/job.json" > "$arbeit/aus"
        local wand cpu kb
        wand=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$arbeit/zeit")
        cpu=$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { print u + s }' "$arbeit/zeit")
        kb=$(awk -F': ' '/Maximum resident/ { print $2 }' "$arbeit/zeit")
        if [ -z "$beste" ] || [ "$(echo "$wand < $beste" | bc)" = 1 ]; then
            beste=$wand
            local ende
            ende=$(grep '"ereignis":"ende"' "$arbeit/aus" | sed 's/.*"kleiner":\([0-9]*\).*"unveraendert":\([0-9]*\).*/kleiner \1, unveraendert \2/')
            # Mean chosen quality of the encoded outputs, and the bytes saved over all stored results.
            ende="$ende, $(grep -o '"qualitaet":[0-9][0-9]*' "$arbeit/aus" | awk -F: '{ s += $2; n++ } END { if (n) printf "mittlere Qualität %.1f", s / n }')"
            ende="$ende, $(grep '"ereignis":"ende"' "$arbeit/aus" | sed 's/.*"nachher":\([0-9]*\).*"vorher":\([0-9]*\).*/\1 \2/' | awk '{ if ($2) printf "Ersparnis %.1f %%", 100 * (1 - $1 / $2) }')"
            zeile=$(printf '%-24s %8.2f %8.2f %8.4f %10.1f %s' "$1" "$wand" "$cpu" "$(echo "$wand / $mp" | bc -l)" \
                "$(echo "$kb / 1024" | bc -l)" "$ende")
        fi
    done
    echo "$zeile"
}

messen "voll" '[{"grenze":"voll"}]'
messen "lange_kante_2048" '[{"grenze":"lange_kante","px":2048}]'
messen "voll+lange_kante_2048" '[{"grenze":"voll"},{"grenze":"lange_kante","px":2048}]'
