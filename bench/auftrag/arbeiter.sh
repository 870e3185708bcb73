#!/usr/bin/env bash
# How a batch scales with the worker count: one job over every JPEG in a folder at the full
# size, once with 1 worker and once with N, the fastest wall time of `repeats` runs each, with
# user CPU seconds and the speed-up. The machine's load average is printed beside the figures,
# since other work on the processors shortens what N workers can gain.
#
# Usage: bench/auftrag/arbeiter.sh [program] [folder] [workers] [repeats]
#   program  default build/src/main/quorvanta-kern beside this checkout
#   folder   default tests/daten/fotos
#   workers  default 4;  repeats  default 2
# Needs /usr/bin/time and bc.
set -euo pipefail

wurzel="$(cd "$(dirname "$0")/../.." && pwd)"
programm="${1:-$wurzel/build/src/main/quorvanta-kern}"
ordner="$(cd "${2:-$wurzel/tests/daten/fotos}" && pwd)"
arbeiter="${3:-4}"
wiederholungen="${4:-2}"

arbeit="$(mktemp -d /tmp/qk-arbeiter-XXXXXX)"
trap 'rm -rf "$arbeit"' EXIT
quellen=$(find "$ordner" -maxdepth 1 -iname '*.jpg' | LC_ALL=C sort | sed 's/.*/"&"/' | paste -sd,)

lauf() { # workers -> "wall user" of the fastest run
    local beste="" n
    for ((n = 0; n < wiederholungen; n++)); do
        rm -rf "$arbeit/aus"
        printf '{"quellen":[%s],"ziel":{"art":"ordner","ordner":"%s"},"groessen":[{"grenze":"voll"}],"gleichzeitig":%s}' \
            "$quellen" "$arbeit/aus" "$1" > "$arbeit/job.json"
        /usr/bin/time -f '%e %U' -o "$arbeit/zeit" "$programm" auftrag "$arbeit/job.json" > /dev/null
        if [ -z "$beste" ] || (($(echo "$(cut -d' ' -f1 "$arbeit/zeit") < ${beste%% *}" | bc))); then
            beste=$(cat "$arbeit/zeit")
        fi
    done
    echo "$beste"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r w1 u1 < <(lauf 1)
read -r wn un < <(lauf "$arbeiter")
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %8s %8s\n' arbeiter wand_s user_s
printf '%-10s %8s %8s\n' 1 "$w1" "$u1" "$arbeiter" "$wn" "$un"
echo "speed-up $(echo "scale=2; $w1 / $wn" | bc)x"
