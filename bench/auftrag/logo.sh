#!/usr/bin/env bash
# A large watermark logo against the same job without one: wall time and peak resident set of
# the whole program (/usr/bin/time -v) for a batch of photos at several workers, each output
# scaled (so each gets the watermark). The logo is a 12000 x 12000 RGBA gradient PNG made with
# vips, and a 1-bit palette PNG declaring 50000 x 50000 pixels in a few hundred kilobytes.
#
# Usage: bench/auftrag/logo.sh [program] [photo] [copies] [workers]
#   program  default build/src/main/quorvanta-kern beside this checkout
#   photo    default tests/daten/fotos/olympus-ep3-12mp.jpg (12 MP)
#   copies   default 8
#   workers  default 4
# Needs /usr/bin/time, vips and python3.
set -euo pipefail

wurzel="$(cd "$(dirname "$0")/../.." && pwd)"
programm="${1:-$wurzel/build/src/main/quorvanta-kern}"
foto="${2:-$wurzel/tests/daten/fotos/olympus-ep3-12mp.jpg}"
kopien="${3:-8}"
arbeiter="${4:-4}"

arbeit="$(mktemp -d /tmp/qk-logo-XXXXXX)"
trap 'rm -rf "$arbeit"' EXIT
mkdir -p "$arbeit/p"
for k in $(seq 1 "$kopien"); do cp "$foto" "$arbeit/p/foto$k.jpg"; done

vips grey "$arbeit/g.v" 12000 12000
vips linear "$arbeit/g.v" "$arbeit/u.v" 255 0 --uchar
vips bandjoin "$arbeit/u.v $arbeit/u.v $arbeit/u.v $arbeit/u.v" "$arbeit/gross.png[compression=1]"
rm -f "$arbeit/g.v" "$arbeit/u.v"
# 50000 rows of 6250 zero bytes, each behind its filter byte, deflated at level 9.
python3 - "$arbeit/bombe.png" <<'PY'
import struct, sys, zlib
def chunk(art, daten):
    return struct.pack(">I", len(daten)) + art + daten + struct.pack(">I", zlib.crc32(art + daten))
z = zlib.compressobj(9)
roh = b"".join(z.compress(b"\0" * 6251) for _ in range(50000)) + z.flush()
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
    f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", 50000, 50000, 1, 3, 0, 0, 0)))
    f.write(chunk(b"PLTE", b"\0\0\0\xff\xff\xff"))
    f.write(chunk(b"IDAT", roh))
    f.write(chunk(b"IEND", b""))
PY

printf '%-12s %10s %10s %12s\n' logo png_KiB wand_s spitze_MiB
for logo in ohne gross.png bombe.png; do
    wz=""
    groesse=0
    if [ "$logo" != ohne ]; then
        wz=",\"wasserzeichen\":{\"logo\":\"$arbeit/$logo\"}"
        groesse=$(($(stat -c %s "$arbeit/$logo") / 1024))
    fi
    rm -rf "$arbeit/aus"
    printf '{"quellen":["%s"],"ziel":{"art":"ordner","ordner":"%s"},"groessen":[{"grenze":"lange_kante","px":2048}],"gleichzeitig":%s%s}' \
        "$arbeit/p" "$arbeit/aus" "$arbeiter" "$wz" > "$arbeit/job.json"
    /usr/bin/time -v -o "$arbeit/zeit" "$programm" auftrag "$arbeit/job.json" > /dev/null
    kb=$(awk -F': ' '/Maximum resident/ { print $2 }' "$arbeit/zeit")
    wand=$(awk -F': ' '/Elapsed/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$arbeit/zeit")
    printf '%-12s %10s %10.2f %12.1f\n' "$logo" "$groesse" "$wand" "$(echo "$kb / 1024" | bc -l)"
done
