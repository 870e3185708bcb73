#!/usr/bin/env bash
# Builds the libFuzzer target for the metadata filter with clang, ASan and UBSan, and optionally
# runs it: fuzz/metadaten/bauen.sh [seconds]. Seeds come from the real photos (saat.py).
# Debian's clang (14 and 16) reports concepts as 201907, so libstdc++ 12 hides std::expected, which
# jpeg.h uses; clang 16 implements what <expected> needs, and the macro below says so.
set -euo pipefail
hier=$(cd "$(dirname "$0")" && pwd)
wurzel=$(cd "$hier/../.." && pwd)
aus=${QK_FUZZ_BUILD:-$wurzel/build-fuzz-metadaten}
mkdir -p "$aus"
# shellcheck disable=SC2046
"${CXX_FUZZ:-$(command -v clang++-16 || command -v clang++)}" -std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$wurzel/src" $(pkg-config --cflags libpcre2-8) \
  "$hier/anwenden_fuzz.cpp" "$wurzel"/src/metadaten/{metadaten,exif,photoshop,muster,xmp}.cpp \
  $(pkg-config --libs libpcre2-8) -o "$aus/anwenden_fuzz"
if [[ $# -ge 1 ]]; then
  korpus="$aus/korpus"
  mkdir -p "$korpus"
  /usr/bin/python3 "$hier/saat.py" "$wurzel/tests/daten/fotos" "$korpus"
  cp "$wurzel"/tests/daten/metadaten/*.seg "$korpus"/
  "$aus/anwenden_fuzz" -max_total_time="$1" -max_len=200000 -timeout=10 -rss_limit_mb=4096 \
    -dict="$hier/metadaten.dict" -print_final_stats=1 "$korpus"
fi
