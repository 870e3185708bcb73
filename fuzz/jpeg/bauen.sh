#!/usr/bin/env bash
# Builds the libFuzzer target for jpeg::lesen with AddressSanitizer and UBSan, and optionally
# runs it. The normal build replays its seeds as the test fuzz_lesen_fuzz.
#
#   fuzz/jpeg/bauen.sh [build folder]            build only (default: build-fuzz-jpeg)
#   FUZZ_SEKUNDEN=600 fuzz/jpeg/bauen.sh         build, then fuzz for that long (FUZZ_JOBS processes, default 2)
#   FUZZ_MAX_LEN=16384                           longest input tried (default 65536)
#
# Needs clang 19 or later with its runtime (Debian: apt-get install clang-19 libclang-rt-19-dev).
# The codec is the same patched mozjpeg as the main build, built a second time with clang, the
# sanitizers and libFuzzer's coverage, so that the fuzzer sees and checks the codec's own paths;
# scripts/mozjpeg rebuilds it whenever the compiler or these flags change.
# MOZJPEG_ROOT=<prefix> links an existing static mozjpeg instead (no coverage inside it).
set -euo pipefail

wurzel=$(cd "$(dirname "$0")/../.." && pwd)
ziel=$(realpath -m "${1:-$wurzel/build-fuzz-jpeg}")
cxx=${CXX_FUZZ:-clang++-19}
cc=${CC_FUZZ:-clang-19}
mkdir -p "$ziel"

if [ -n "${MOZJPEG_ROOT:-}" ]; then
  moz=$MOZJPEG_ROOT
else
  moz=$ziel/mozjpeg
  CC=$cc CFLAGS="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
    LDFLAGS="-fsanitize=address,undefined" "$wurzel/scripts/mozjpeg" "$moz" normal
fi

# shellcheck source=fuzz/cmake_bauen.sh
source "$wurzel/fuzz/cmake_bauen.sh"
MOZJPEG_ROOT=$moz CC_FUZZ=$cc CXX_FUZZ=$cxx qk_fuzz_bauen "$ziel" lesen_fuzz
echo "built $ziel/lesen_fuzz"

if [ -n "${FUZZ_SEKUNDEN:-}" ]; then
  korpus=$ziel/korpus
  mkdir -p "$korpus"
  # Seeds: the small real photos and the hand-made damaged files of the tests.
  find "$wurzel/tests/daten/fotos" "$wurzel/tests/daten/jpeg" -name '*.jpg' -size -400k \
    -exec cp -n {} "$korpus/" \;
  cd "$ziel"
  ./lesen_fuzz -max_total_time="$FUZZ_SEKUNDEN" -timeout=5 -rss_limit_mb=2560 \
    -max_len="${FUZZ_MAX_LEN:-65536}" -jobs="${FUZZ_JOBS:-2}" -workers="${FUZZ_JOBS:-2}" -print_final_stats=1 \
    -dict="$wurzel/fuzz/jpeg/jpeg.dict" "$korpus"
fi
