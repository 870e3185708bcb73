#!/usr/bin/env bash
# Builds the watermark fuzzers with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# into the folder given as first argument (default: build-fuzz-wasserzeichen beside the sources).
# Run, for example: <out>/logo_fuzzer -max_total_time=600 <corpus> fuzz/wasserzeichen/saat/logo
set -euo pipefail
wurzel=$(cd "$(dirname "$0")/../.." && pwd)
aus=$(realpath -m "${1:-"$wurzel/build-fuzz-wasserzeichen"}")
# shellcheck source=fuzz/cmake_bauen.sh
source "$wurzel/fuzz/cmake_bauen.sh"
qk_fuzz_bauen "$aus" logo_fuzzer text_fuzzer
echo "built $aus/logo_fuzzer $aus/text_fuzzer"
