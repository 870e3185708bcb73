#!/usr/bin/env bash
# How a batch scales with the worker count: one job over every JPEG in a folder at the full
# size, once with 1 worker and once with N, the fastest wall time of `repeats` runs each, with
# user and system CPU seconds and the speed-up. The machine's load average is printed beside
# the figures, since other work on the processors shortens what N workers can gain.
#
# Usage: bench/auftrag/arbeiter.sh [program] [folder] [workers] [repeats]
#   program  default build/src/main/quorvanta-kern beside this checkout
#   folder   default: 8 large photos made at run time from the photos of 8 megapixels or more
#            in /work/shared/testdata/photos (re-saved without metadata, so that no keep check
#            leaves one unchanged; repeated under other names when there are fewer than 8)
#   workers  default 4;  repeats  default 2
# Needs /usr/bin/time and bc; the default folder also needs exiftool and vips.
set -euo pipefail

wurzel="$(cd "$(dirname "$0")/../.." && pwd)"
programm="${1:-$wurzel/build/src/main/quorvanta-kern}"
arbeiter="${3:-4}"
wiederholungen="${4:-2}"

arbeit="$(mktemp -d /tmp/qk-arbeiter-XXXXXX)"
trap 'rm -rf "$arbeit"' EXIT

# The 8 large photos: the sources stay where they are, the copies live only in $arbeit. A photo
# the re-save cannot read cleanly is left out.
grosse_fotos() { # target folder
    local quelle=/work/shared/testdata/photos f px n runde=1
    local fotos=()
    mkdir -p "$1"
    for f in "$quelle"/*.jpg; do
        px=$(exiftool -q -q -s3 -ImageWidth -ImageHeight "$f" | paste -sd' ' | awk '{ print $1 * $2 }')
        [ "${px:-0}" -ge 8000000 ] || continue
        if vips copy "$f" "$1/0-$(basename "$f")[strip,Q=95]" 2>/dev/null; then
            fotos+=("$(basename "$f")")
        else
            rm -f "$1/0-$(basename "$f")"
        fi
    done
    ((${#fotos[@]} > 0)) || { echo "no readable photo of 8 MP or more in $quelle" >&2; exit 1; }
    n=${#fotos[@]}
    while ((n < 8)); do
        for f in "${fotos[@]}"; do
            ((n < 8)) || break
            cp "$1/0-$f" "$1/$runde-$f"
            n=$((n + 1))
        done
        runde=$((runde + 1))
    done
}

if [ -n "${2:-}" ]; then
    ordner="$(cd "$2" && pwd)"
else
    ordner="$arbeit/fotos"
    grosse_fotos "$ordner"
fi
quellen=$(find "$ordner" -maxdepth 1 -iname '*.jpg' | LC_ALL=C sort | sed 's/.*/"&"/' | paste -sd,)
echo "$(find "$ordner" -maxdepth 1 -iname '*.jpg' | wc -l) photos in $ordner"

lauf() { # workers -> "wall user sys" of the fastest run
    local beste="" n
    for ((n = 0; n < wiederholungen; n++)); do
        rm -rf "$arbeit/aus"
        printf '{"quellen":[%s],"ziel":{"art":"ordner","ordner":"%s"},"groessen":[{"grenze":"voll"}],"gleichzeitig":%s}' \
            "$quellen" "$arbeit/aus" "$1" > "$arbeit/job.json"
        /usr/bin/time -f '%e %U %S' -o "$arbeit/zeit" "$programm" auftrag "$arbeit/job.json" > /dev/null
        if [ -z "$beste" ] || (($(echo "$(cut -d' ' -f1 "$arbeit/zeit") < ${beste%% *}" | bc))); then
            beste=$(cat "$arbeit/zeit")
        fi
    done
    echo "$beste"
}

# On a busy machine wall time says little about idle workers, so one more run with N workers
# samples every thread's scheduler counters (/proc/PID/task/TID/schedstat: time on a processor
# and time waiting for one) every 0.1 s. What remains of a thread's life is time it slept,
# mostly a worker without work. Prints the seconds summed over the threads and the share of
# the threads' time (waits for a processor left out) that they worked.
auslastung() { # workers
    printf '{"quellen":[%s],"ziel":{"art":"ordner","ordner":"%s"},"groessen":[{"grenze":"voll"}],"gleichzeitig":%s}' \
        "$quellen" "$arbeit/aus" "$1" > "$arbeit/job.json"
    rm -rf "$arbeit/aus"
    "$programm" auftrag "$arbeit/job.json" > /dev/null &
    local pid=$! t jetzt lauf warte rest stat
    while kill -0 "$pid" 2>/dev/null; do
        jetzt=$(cut -d' ' -f1 /proc/uptime)
        for t in /proc/"$pid"/task/*; do
            read -r lauf warte rest 2>/dev/null < "$t/schedstat" || continue
            read -ra stat 2>/dev/null < "$t/stat" || continue
            echo "${t##*/} $jetzt $lauf $warte ${stat[21]}"
        done
        sleep 0.1
    done > "$arbeit/proben"
    wait "$pid"
    awk -v hz="$(getconf CLK_TCK)" '
        { ende[$1] = $2; lauf[$1] = $3 / 1e9; warte[$1] = $4 / 1e9; start[$1] = $5 / hz }
        END {
            for (t in ende) {
                frei = ende[t] - start[t] - lauf[t] - warte[t]
                if (frei < 0) frei = 0
                l += lauf[t]; w += warte[t]; f += frei; n++
            }
            printf "%d threads: worked %.1f s, slept %.1f s, waited for a processor %.1f s; busy %.0f%%\n",
                n, l, f, w, (l + f > 0 ? 100 * l / (l + f) : 0)
        }' "$arbeit/proben"
}

# Starts every given job file at once, each in a process of its own, and prints the wall time
# until the last one ends, fastest of `repeats` runs. Each job writes below $arbeit/aus-*.
zugleich() { # job files -> wall seconds
    local beste="" n t0 t1 wand j
    for ((n = 0; n < wiederholungen; n++)); do
        rm -rf "$arbeit"/aus-*
        t0=$(date +%s.%N)
        for j in "$@"; do "$programm" auftrag "$j" > /dev/null & done
        wait
        t1=$(date +%s.%N)
        wand=$(echo "$t1 - $t0" | bc)
        if [ -z "$beste" ] || (($(echo "$wand < $beste" | bc))); then beste=$wand; fi
    done
    printf '%.2f' "$beste"
}

einzeljob() { # file, sources, output folder
    printf '{"quellen":[%s],"ziel":{"art":"ordner","ordner":"%s"},"groessen":[{"grenze":"voll"}],"gleichzeitig":1}' \
        "$2" "$3" > "$1"
}

# What the machine itself gives N workers: the photos dealt out in turn to N separate
# one-worker processes that share nothing, all started at once; the wall time until the last
# one ends, fastest of `repeats` runs. On a virtual machine whose processors differ in speed,
# or slow down as their neighbours get busy, this stays below N times one process as well.
getrennt() { # processes -> wall seconds
    local k i teil
    local -a dateien jobs=()
    mapfile -t dateien < <(find "$ordner" -maxdepth 1 -iname '*.jpg' | LC_ALL=C sort)
    for ((k = 0; k < $1; k++)); do
        teil=""
        for ((i = k; i < ${#dateien[@]}; i += $1)); do teil+="${teil:+,}\"${dateien[i]}\""; done
        einzeljob "$arbeit/teil-$k.json" "$teil" "$arbeit/aus-$k"
        jobs+=("$arbeit/teil-$k.json")
    done
    zugleich "${jobs[@]}"
}

# The yardstick for the job's own speed-up: N copies of the whole batch, each a one-worker
# process, all started at once. They share nothing and never wait for a last photo, so N times
# one worker's time divided by their wall time is what the machine gives N workers that are
# kept busy to the end.
kopien() { # processes -> wall seconds
    local k
    local -a jobs=()
    for ((k = 0; k < $1; k++)); do
        einzeljob "$arbeit/kopie-$k.json" "$quellen" "$arbeit/aus-kopie-$k"
        jobs+=("$arbeit/kopie-$k.json")
    done
    zugleich "${jobs[@]}"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r w1 u1 s1 < <(lauf 1)
read -r wn un sn < <(lauf "$arbeiter")
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %8s %8s %8s\n' arbeiter wand_s user_s sys_s
printf '%-10s %8s %8s %8s\n' 1 "$w1" "$u1" "$s1" "$arbeiter" "$wn" "$un" "$sn"
echo "speed-up $(echo "scale=2; $w1 / $wn" | bc)x"
echo "threads of one run with $arbeiter workers: $(auslastung "$arbeiter")"
wg=$(getrennt "$arbeiter")
echo "for comparison, $arbeiter separate one-worker processes on a share of the photos each: $wg s, speed-up $(echo "scale=2; $w1 / $wg" | bc)x"
wk=$(kopien "$arbeiter")
rk=$(echo "scale=2; $arbeiter * $w1 / $wk" | bc)
echo "$arbeiter copies of the batch at once, one worker each: ${wk} s, reaching ${rk}x; the job reaches $(echo "scale=2; ($w1 / $wn) / $rk" | bc) of that"
