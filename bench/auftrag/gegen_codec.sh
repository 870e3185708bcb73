#!/usr/bin/env bash
# Side by side with the codec our outputs must match: for each large photo, the program's
# full-size job with one worker against the unpatched codec's floor (its djpeg of the source
# plus one cjpeg at the quality the job chose, with the job's sampling, scan mode and the
# encoder settings of the jpeg module), and, unless -n is given, the long-edge-2048 job against
# `vips thumbnail` at Q80 on one thread. Figures are user CPU seconds (the fastest of the
# repeats), so that other load on the machine disturbs them little; the ratio is job / floor.
# Every command runs pinned to one processor (QK_CPU, default the last one), so that a job and
# the figure it is set beside meet the same core: on a virtual machine the processors' speeds
# can differ by a third.
#
# Usage: bench/auftrag/gegen_codec.sh [-n] [program] [repeats] [photo...]
#   program  default build/src/main/quorvanta-kern
#   repeats  default 3
#   photos   default: the sources of 8 megapixels or more in /work/shared/testdata/photos,
#            tests/daten/fotos and examples/fotos
# The unpatched codec's tools come from build/mozjpeg-ref/bin (scripts/mozjpeg builds them).
# Needs /usr/bin/time, taskset, exiftool, bc, and vips for the 2048 comparison.
set -euo pipefail

hier="$(cd "$(dirname "$0")" && pwd)"
wurzel="$(cd "$hier/../.." && pwd)"
mit_vips=1
if [ "${1:-}" = "-n" ]; then mit_vips=0; shift; fi
programm="${1:-$wurzel/build/src/main/quorvanta-kern}"
wiederholungen="${2:-3}"
shift 2 2>/dev/null || shift $#
ref="$wurzel/build/mozjpeg-ref/bin"
cpu="${QK_CPU:-$(($(nproc) - 1))}"
[ -x "$ref/cjpeg" ] || { echo "no unpatched codec in $ref; run scripts/mozjpeg build/mozjpeg" >&2; exit 1; }

fotos=("$@")
if ((${#fotos[@]} == 0)); then
    for f in /work/shared/testdata/photos/*.jpg "$wurzel"/tests/daten/fotos/*.jpg "$wurzel"/examples/fotos/*.jpg; do
        [ -f "$f" ] || continue
        px=$(exiftool -q -q -s3 -ImageWidth -ImageHeight "$f" | paste -sd' ' | awk '{ print $1 * $2 }')
        if [ "${px:-0}" -ge 8000000 ]; then fotos+=("$f"); fi
    done
fi

arbeit="$(mktemp -d /tmp/qk-gegen-codec-XXXXXX)"
trap 'rm -rf "$arbeit"' EXIT

# Fastest user CPU seconds of a command over the repeats; its last output stays in $arbeit/aus.
user_zeit() {
    local beste="" z
    for ((k = 0; k < wiederholungen; k++)); do
        rm -rf "$arbeit/QUORVanta" # the job's outputs, so that every run encodes afresh
        /usr/bin/time -f '%U' -o "$arbeit/zeit" taskset -c "$cpu" "$@" >"$arbeit/aus" 2>"$arbeit/fehler" ||
            { cat "$arbeit/fehler" >&2; return 1; }
        z=$(tail -1 "$arbeit/zeit")
        if [ -z "$beste" ] || [ "$(echo "$z < $beste" | bc)" = 1 ]; then beste=$z; fi
    done
    echo "$beste"
}

# One job over one photo with one worker; prints user seconds and the chosen quality.
job() { # photo, sizes json
    rm -rf "$arbeit/p" "$arbeit/QUORVanta"
    mkdir -p "$arbeit/p"
    cp "$1" "$arbeit/p/"
    printf '{"quellen":["%s"],"groessen":%s,"gleichzeitig":1}\n' "$arbeit/p" "$2" >"$arbeit/job.json"
    local t
    t=$(user_zeit "$programm" auftrag "$arbeit/job.json")
    echo "$t $(grep -o '"qualitaet":[0-9]*' "$arbeit/aus" | head -1 | cut -d: -f2)"
}

# The codec floor: decode, then one encode at quality $2 with the source's sampling and scans.
boden() { # photo, quality
    local abt prog args
    abt=$(exiftool -q -q -s3 -n -YCbCrSubSampling "$1" || true)
    prog=$(exiftool -q -q -s3 -n -EncodingProcess "$1")
    args=(-quality "$2" -dc-scan-opt 0)
    if [ -n "$abt" ]; then args+=(-sample "${abt% *}x${abt#* }"); fi
    # -baseline is the cjpeg switch for one sequential scan
    if [ "$prog" != 2 ]; then args+=(-baseline); fi
    "$ref/djpeg" -outfile "$arbeit/quelle.pnm" "$1"
    local d c
    d=$(user_zeit "$ref/djpeg" -outfile "$arbeit/quelle.pnm" "$1")
    c=$(user_zeit "$ref/cjpeg" "${args[@]}" -outfile "$arbeit/boden.jpg" "$arbeit/quelle.pnm")
    echo "$d + $c" | bc
}

echo "CPU: $(lscpu | sed -n 's/^Model name: *//p') (processor $cpu); user CPU seconds, fastest of $wiederholungen"
printf '%-36s %6s %4s %9s %9s %7s' foto MP Q job_voll boden voll/bod
((mit_vips)) && printf ' %9s %9s %7s' job_2048 vips 2048/vips
echo
produkt=1 produkt2=1 n=0
for f in "${fotos[@]}"; do
    mp=$(exiftool -q -q -s3 -ImageWidth -ImageHeight "$f" | paste -sd' ' | awk '{ printf "%.1f", $1 * $2 / 1e6 }')
    # A damaged source has no clean floor to compare with (djpeg ends with status 2)
    if ! "$ref/djpeg" -outfile /dev/null "$f" 2>/dev/null; then
        echo "$(basename "$f"): damaged, the codec floor is not defined; left out" >&2
        continue
    fi
    read -r t_voll q < <(job "$f" '[{"grenze":"voll"}]')
    if [ -z "$q" ]; then
        # A source the job keeps unchanged (a motion photo, a gain map, ...) is measured as the
        # same pixels re-saved without metadata.
        vips copy "$f" "$arbeit/ohne-$(basename "$f")[strip,Q=95]"
        f="$arbeit/ohne-$(basename "$f")"
        read -r t_voll q < <(job "$f" '[{"grenze":"voll"}]')
    fi
    if [ -z "$q" ]; then echo "$(basename "$f"): no encoded output" >&2; continue; fi
    t_boden=$(boden "$f" "$q")
    v=$(echo "$t_voll / $t_boden" | bc -l)
    produkt=$(echo "$produkt * $v" | bc -l)
    printf '%-36s %6s %4s %9.2f %9.2f %7.2f' "$(basename "$f")" "$mp" "$q" "$t_voll" "$t_boden" "$v"
    if ((mit_vips)); then
        read -r t_2048 _ < <(job "$f" '[{"grenze":"lange_kante","px":2048}]')
        t_vips=$(VIPS_CONCURRENCY=1 user_zeit vips thumbnail "$f" "$arbeit/vips.jpg[Q=80]" 2048)
        v2=$(echo "$t_2048 / $t_vips" | bc -l)
        produkt2=$(echo "$produkt2 * $v2" | bc -l)
        printf ' %9.2f %9.2f %7.2f' "$t_2048" "$t_vips" "$v2"
    fi
    echo
    n=$((n + 1))
done
if ((n > 0)); then
    printf 'geometric mean: full size / floor %.2f' "$(echo "e(l($produkt) / $n)" | bc -l)"
    ((mit_vips)) && printf ', 2048 / vips %.2f' "$(echo "e(l($produkt2) / $n)" | bc -l)"
    echo
fi
