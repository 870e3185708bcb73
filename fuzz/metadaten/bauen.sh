#!/usr/bin/env bash
# Builds the libFuzzer target for the metadata filter with clang, ASan and UBSan, and optionally
# runs it: fuzz/metadaten/bauen.sh [seconds]. Seeds come from the real photos (saat.py).
set -euo pipefail
hier=$(cd "$(dirname "$0")" && pwd)
wurzel=$(cd "$hier/../.." && pwd)
aus=${QK_FUZZ_BUILD:-$wurzel/build-fuzz-metadaten}
# shellcheck source=fuzz/cmake_bauen.sh
source "$wurzel/fuzz/cmake_bauen.sh"
qk_fuzz_bauen "$aus" anwenden_fuzz
if [[ $# -ge 1 ]]; then
  korpus="$aus/korpus"
  mkdir -p "$korpus"
  /usr/bin/python3 "$hier/saat.py" "$wurzel/tests/daten/fotos" "$korpus"
  cp "$wurzel"/tests/daten/metadaten/*.seg "$korpus"/
  "$aus/anwenden_fuzz" -max_total_time="$1" -max_len=200000 -timeout=10 -rss_limit_mb=4096 \
    -dict="$hier/metadaten.dict" -print_final_stats=1 "$korpus"
fi
