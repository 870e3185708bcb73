#!/usr/bin/env bash
# Side by side with the codec our outputs must match: for each large photo, the program's
# full-size job with one worker against the unpatched codec's floor (its djpeg of the source
# plus one cjpeg at the quality the job chose, with the job's sampling, scan mode and the
# encoder settings of the jpeg module), and, unless -n is given, the long-edge-2048 job against
# `vips thumbnail` at Q80 on one thread. Each figure is the fastest of the repeats, twice over:
# wall seconds, what the user waits for and what the targets are set in, and user CPU seconds,
# which other load on the machine disturbs less but which leave out the kernel's work (mostly
# zeroing fresh memory: for the unpatched cjpeg a fifth of its wall time). The ratios are
# job / floor and job / vips, each on wall and on user time.
# The floor is only a fair figure if it makes our very output: the job's full-size file must
# equal cjpeg's from the first quantisation table on (what comes before is metadata, which the
# job carries and cjpeg does not). A photo whose bytes differ is marked in its row, and the
# script then ends with status 1 after the table.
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
# Needs /usr/bin/time, taskset, exiftool (and so perl), bc, and vips for the 2048 comparison.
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

# The fastest wall and the fastest user CPU seconds of a command over the repeats, as "wall
# user"; its last output stays in $arbeit/aus. The wall clock is read to the microsecond, as
# /usr/bin/time's hundredths would be a tenth of a decode.
zeiten() {
    local wall="" user="" w u anfang
    for ((k = 0; k < wiederholungen; k++)); do
        rm -rf "$arbeit/QUORVanta" # the job's outputs, so that every run encodes afresh
        anfang=$EPOCHREALTIME
        /usr/bin/time -f '%U' -o "$arbeit/zeit" taskset -c "$cpu" "$@" >"$arbeit/aus" 2>"$arbeit/fehler" ||
            { cat "$arbeit/fehler" >&2; return 1; }
        w=$(echo "$EPOCHREALTIME - $anfang" | bc)
        u=$(tail -1 "$arbeit/zeit")
        if [ -z "$wall" ] || [ "$(echo "$w < $wall" | bc)" = 1 ]; then wall=$w; fi
        if [ -z "$user" ] || [ "$(echo "$u < $user" | bc)" = 1 ]; then user=$u; fi
    done
    echo "$wall $user"
}

# One job over one photo with one worker; prints wall and user seconds and the chosen quality.
job() { # photo, sizes json
    rm -rf "$arbeit/p" "$arbeit/QUORVanta"
    mkdir -p "$arbeit/p"
    cp "$1" "$arbeit/p/"
    printf '{"quellen":["%s"],"groessen":%s,"gleichzeitig":1}\n' "$arbeit/p" "$2" >"$arbeit/job.json"
    local t
    t=$(zeiten "$programm" auftrag "$arbeit/job.json")
    echo "$t $(grep -o '"qualitaet":[0-9]*' "$arbeit/aus" | head -1 | cut -d: -f2)"
}

# Whether two JPEG files are equal from their first DQT marker on. The marker is found by
# walking the segments from SOI (a byte search could stop in an Exif thumbnail, which has
# tables of its own); prints where they first differ, counted from that marker, and fails then.
gleich_ab_dqt() { # ours, reference
    perl -e '
        sub dqt {
            my ($b) = @_;
            return -1 if substr($b, 0, 2) ne "\xFF\xD8";
            my $i = 2;
            while ($i + 1 < length $b) {
                return -1 if ord(substr($b, $i, 1)) != 0xFF;
                my $m = ord(substr($b, $i + 1, 1));
                if ($m == 0xFF) { $i++; next }                                  # fill byte
                return $i if $m == 0xDB;
                return -1 if $m == 0xDA || $m == 0xD9;                          # no table before the data
                if ($m == 0x01 || ($m >= 0xD0 && $m <= 0xD7)) { $i += 2; next } # no length
                return -1 if $i + 4 > length $b;
                $i += 2 + unpack("n", substr($b, $i + 2, 2));
            }
            return -1;
        }
        my @t;
        for my $f (@ARGV) {
            open(my $h, "<:raw", $f) or die "$f: $!\n";
            local $/;
            my $b = <$h>;
            my $d = dqt($b);
            if ($d < 0) { print "no DQT in $f\n"; exit 1 }
            push @t, substr($b, $d);
        }
        exit 0 if $t[0] eq $t[1];
        my $n = 0;
        $n++ while $n < length($t[0]) && $n < length($t[1]) && substr($t[0], $n, 1) eq substr($t[1], $n, 1);
        printf "differ at byte %d after the first DQT (%d and %d bytes)\n", $n, length $t[0], length $t[1];
        exit 1;
    ' "$1" "$2"
}

# The sampling the jpeg module gives its encode of this source, as cjpeg's -sample HxV: the luma
# factors divided by the first chroma component's, read from the frame header (nothing for one
# component). exiftool's YCbCrSubSampling reads the luma factors alone, which is not the same for
# a source whose two chroma components are sampled differently.
abtastung() { # photo
    perl -e '
        open(my $h, "<:raw", $ARGV[0]) or die "$ARGV[0]: $!\n";
        local $/;
        my $b = <$h>;
        my $i = 2;
        while ($i + 4 <= length $b && ord(substr($b, $i, 1)) == 0xFF) {
            my $m = ord(substr($b, $i + 1, 1));
            if ($m == 0xFF) { $i++; next }
            if ($m == 0x01 || ($m >= 0xD0 && $m <= 0xD7)) { $i += 2; next }
            last if $m == 0xDA || $m == 0xD9;
            if ($m >= 0xC0 && $m <= 0xCF && $m != 0xC4 && $m != 0xC8 && $m != 0xCC) {
                exit 0 if ord(substr($b, $i + 9, 1)) < 3;
                my ($y, $c) = map { ord(substr($b, $i + 11 + 3 * $_, 1)) } (0, 1);
                my ($ch, $cv) = (($c >> 4) || 1, ($c & 15) || 1);
                printf "%dx%d\n", int(($y >> 4) / $ch), int(($y & 15) / $cv);
                exit 0;
            }
            $i += 2 + unpack("n", substr($b, $i + 2, 2));
        }
    ' "$1"
}

# The codec floor: decode, then one encode at quality $2 with the source's sampling and scans,
# written to $arbeit/boden.jpg, with the settings the jpeg module gives the codec. It sets the
# codec's defaults last, so its DC scan mode is the default one (a DC scan per component,
# -dc-scan-opt 1), and a progressive encode optimises its scans as cjpeg does by default. It
# never forces 8-bit quantisers: cjpeg's -baseline would (the tables of a flat photo at mid
# qualities have entries above 255), so one sequential scan is asked for as a scan script
# instead, with the scan optimisation off (-fastcrush) as the module turns it off for it.
boden() { # photo, quality
    local abt prog args
    abt=$(abtastung "$1")
    prog=$(exiftool -q -q -s3 -n -EncodingProcess "$1")
    args=(-quality "$2" -dc-scan-opt 1)
    if [ -n "$abt" ]; then args+=(-sample "$abt"); fi
    if [ "$prog" != 2 ]; then
        if [ "$(exiftool -q -q -s3 -n -ColorComponents "$1")" = 1 ]; then
            echo "0: 0 63 0 0;" >"$arbeit/scans.txt"
        else
            echo "0 1 2: 0 63 0 0;" >"$arbeit/scans.txt"
        fi
        args+=(-fastcrush -scans "$arbeit/scans.txt")
    fi
    local d c
    read -r -a d < <(zeiten "$ref/djpeg" -outfile "$arbeit/quelle.pnm" "$1")
    read -r -a c < <(zeiten "$ref/cjpeg" "${args[@]}" -outfile "$arbeit/boden.jpg" "$arbeit/quelle.pnm")
    echo "$(echo "${d[0]} + ${c[0]}" | bc) $(echo "${d[1]} + ${c[1]}" | bc)"
}

echo "CPU: $(lscpu | sed -n 's/^Model name: *//p') (processor $cpu); seconds, fastest of $wiederholungen"
echo "each column: wall/user"
printf '%-36s %5s %3s %11s %11s %11s %6s' foto MP Q job_voll boden voll/bod gleich
((mit_vips)) && printf ' %11s %11s %11s' job_2048 vips 2048/vips
echo
# Running products of the ratios on wall (w) and user (u) time.
pw=1 pu=1 p2w=1 p2u=1 n=0 abweichend=0
verhaeltnis() { echo "$1 / $2" | bc -l; }
paar() { printf '%5.2f/%-5.2f' "$1" "$2"; }
for f in "${fotos[@]}"; do
    mp=$(exiftool -q -q -s3 -ImageWidth -ImageHeight "$f" | paste -sd' ' | awk '{ printf "%.1f", $1 * $2 / 1e6 }')
    # A damaged source has no clean floor to compare with (djpeg ends with status 2)
    if ! "$ref/djpeg" -outfile /dev/null "$f" 2>/dev/null; then
        echo "$(basename "$f"): damaged, the codec floor is not defined; left out" >&2
        continue
    fi
    read -r vw vu q < <(job "$f" '[{"grenze":"voll"}]')
    if [ -z "$q" ]; then
        # A source the job keeps unchanged (a motion photo, a gain map, ...) is measured as the
        # same pixels re-saved without metadata.
        vips copy "$f" "$arbeit/ohne-$(basename "$f")[strip,Q=95]"
        f="$arbeit/ohne-$(basename "$f")"
        read -r vw vu q < <(job "$f" '[{"grenze":"voll"}]')
    fi
    if [ -z "$q" ]; then echo "$(basename "$f"): no encoded output" >&2; continue; fi
    # Only a re-encoded output is ours to compare; a source kept as it is ("unveraendert") is not.
    gleich=-
    rm -f "$arbeit/voll.jpg"
    if grep -q '"status":"kleiner"' "$arbeit/aus"; then
        ausgabe=$(grep -o '"ziel":"[^"]*"' "$arbeit/aus" | head -1 | cut -d'"' -f4)
        cp "$ausgabe" "$arbeit/voll.jpg"
    fi
    read -r bw bu < <(boden "$f" "$q")
    if [ -f "$arbeit/voll.jpg" ]; then
        if unterschied=$(gleich_ab_dqt "$arbeit/voll.jpg" "$arbeit/boden.jpg"); then
            gleich=ja
        else
            gleich=NEIN
            abweichend=$((abweichend + 1))
            echo "$(basename "$f"): the job's output is not the codec's at quality $q: $unterschied" >&2
        fi
    fi
    rw=$(verhaeltnis "$vw" "$bw") ru=$(verhaeltnis "$vu" "$bu")
    pw=$(echo "$pw * $rw" | bc -l) pu=$(echo "$pu * $ru" | bc -l)
    printf '%-36s %5s %3s %s %s %s %6s' "$(basename "$f")" "$mp" "$q" "$(paar "$vw" "$vu")" \
        "$(paar "$bw" "$bu")" "$(paar "$rw" "$ru")" "$gleich"
    if ((mit_vips)); then
        read -r jw ju _ < <(job "$f" '[{"grenze":"lange_kante","px":2048}]')
        read -r tw tu < <(VIPS_CONCURRENCY=1 zeiten vips thumbnail "$f" "$arbeit/vips.jpg[Q=80]" 2048)
        r2w=$(verhaeltnis "$jw" "$tw") r2u=$(verhaeltnis "$ju" "$tu")
        p2w=$(echo "$p2w * $r2w" | bc -l) p2u=$(echo "$p2u * $r2u" | bc -l)
        printf ' %s %s %s' "$(paar "$jw" "$ju")" "$(paar "$tw" "$tu")" "$(paar "$r2w" "$r2u")"
    fi
    echo
    n=$((n + 1))
done
if ((n > 0)); then
    mittel() { echo "e(l($1) / $n)" | bc -l; }
    printf 'geometric mean, wall: full size / floor %.2f' "$(mittel "$pw")"
    ((mit_vips)) && printf ', 2048 / vips %.2f' "$(mittel "$p2w")"
    echo
    printf 'geometric mean, user: full size / floor %.2f' "$(mittel "$pu")"
    ((mit_vips)) && printf ', 2048 / vips %.2f' "$(mittel "$p2u")"
    echo
fi
if ((abweichend > 0)); then
    echo "FAILED: $abweichend photo(s) differ from the codec's encode; their floor is not the work the job did" >&2
    exit 1
fi
