#!/usr/bin/env bash
# Builds and runs the job-reader fuzzer with clang, libFuzzer, ASan and UBSan.
# clang 14 cannot instantiate std::expected of libstdc++ 12, so only the reader itself is built;
# raising the feature macro lets the headers declare their functions.
# Usage: fuzz/auftrag/bauen.sh [seconds]   (default 300)
set -euo pipefail
cd "$(dirname "$0")/../.."
aus=build-fuzz/auftrag
mkdir -p "$aus/korpus"
clang++ -std=c++2b -O1 -g -Wno-builtin-macro-redefined -D__cpp_concepts=202002L -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Isrc \
  fuzz/auftrag/leser_fuzz.cpp src/auftrag/leser.cpp -o "$aus/leser_fuzz"
# Seeds: the job texts of the conformance corpus, one file each.
if [ -z "$(ls -A "$aus/korpus")" ]; then
  /usr/bin/python3 - "$aus/korpus" <<'PY'
import json, sys, os
for n, zeile in enumerate(open('tests/daten/auftrag/cases.jsonl', encoding='utf-8')):
    with open(os.path.join(sys.argv[1], f'fall{n:04d}'), 'wb') as f:
        f.write(json.loads(zeile)['job'].encode('utf-8'))
PY
fi
"$aus/leser_fuzz" -max_total_time="${1:-300}" -max_len=4096 -timeout=10 "$aus/korpus"
