#!/usr/bin/env bash
# Builds the libFuzzer target for jpeg::lesen with AddressSanitizer and UBSan, and optionally
# runs it. The normal build replays its seeds as the test fuzz_lesen_fuzz.
#
#   fuzz/jpeg/bauen.sh [build folder]            build only (default: build-fuzz-jpeg)
#   FUZZ_SEKUNDEN=600 fuzz/jpeg/bauen.sh         build, then fuzz for that long (FUZZ_JOBS processes, default 2)
#   FUZZ_MAX_LEN=16384                           longest input tried (default 65536)
#
# Needs clang 16 or later with its runtime (Debian: apt-get install clang-16 libclang-rt-16-dev).
# The codec is the same mozjpeg source as the main build, built a second time with clang,
# AddressSanitizer and coverage, so that the fuzzer sees and checks the codec's own paths.
# MOZJPEG_ROOT=<prefix> links an existing static mozjpeg instead (no coverage inside it).
set -euo pipefail

wurzel=$(cd "$(dirname "$0")/../.." && pwd)
ziel=$(realpath -m "${1:-$wurzel/build-fuzz-jpeg}")
cxx=${CXX_FUZZ:-clang++-16}
cc=${CC_FUZZ:-clang-16}
mkdir -p "$ziel"

if [ -n "${MOZJPEG_ROOT:-}" ]; then
  moz=$MOZJPEG_ROOT
else
  moz=$ziel/mozjpeg
  if [ ! -f "$moz/lib/libjpeg.a" ]; then
    # UBSan stays off inside the codec: it would stop at shifts of negative numbers that the
    # codec does on purpose. Memory errors and leaks in it are still caught.
    CC=$cc CFLAGS="-O1 -g -fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer" \
      LDFLAGS="-fsanitize=address" "$wurzel/scripts/mozjpeg" "$moz"
  fi
fi

# libstdc++ 12 offers std::expected to clang 16 only with a raised feature macro (cmake/fuzz.cmake).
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
