#!/usr/bin/env bash
# Builds and runs the job-reader fuzzer with clang, libFuzzer, ASan and UBSan.
# Usage: fuzz/auftrag/bauen.sh [seconds]   (default 300)
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/cmake_bauen.sh
aus=build-fuzz/auftrag
qk_fuzz_bauen "$aus" leser_fuzz
# Seeds: the job texts of the conformance corpus, one file each.
mkdir -p "$aus/korpus"
if [ -z "$(ls -A "$aus/korpus")" ]; then
  /usr/bin/python3 fuzz/auftrag/saat.py tests/daten/auftrag/cases.jsonl "$aus/korpus"
fi
"$aus/leser_fuzz" -max_total_time="${1:-300}" -max_len=4096 -timeout=10 "$aus/korpus"
