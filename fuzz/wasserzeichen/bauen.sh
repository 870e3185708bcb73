#!/bin/sh
# Builds the watermark fuzzers with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# into the folder given as first argument (default: build-fuzz-wasserzeichen beside the sources).
# Run, for example: <out>/logo_fuzzer -max_total_time=600 <corpus> fuzz/wasserzeichen/saat/logo
set -eu
wurzel=$(cd "$(dirname "$0")/../.." && pwd)
aus=${1:-"$wurzel/build-fuzz-wasserzeichen"}
mkdir -p "$aus"
cmake -DEINGABE="$wurzel/assets/DejaVuSans-Bold.ttf" -DAUSGABE="$aus/schrift_daten.cpp" \
      -DSHA256=0d977336a6d5fba34eab8e3199eb218327161b5143749f802982c2bc34df0c96 \
      -P "$wurzel/src/wasserzeichen/schrift_einbetten.cmake"
flags="-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all"
cflags="-I$wurzel/src $(pkg-config --cflags freetype2 libpng)"
libs="$(pkg-config --libs freetype2 libpng)"
modul="$wurzel/src/wasserzeichen/wasserzeichen.cpp $wurzel/src/wasserzeichen/text.cpp $wurzel/src/wasserzeichen/logo.cpp"
for ziel in logo_fuzzer text_fuzzer; do
  # shellcheck disable=SC2086
  clang++ $flags $cflags "$wurzel/fuzz/wasserzeichen/$ziel.cpp" $modul "$aus/schrift_daten.cpp" $libs -o "$aus/$ziel"
done
echo "built $aus/logo_fuzzer $aus/text_fuzzer"
