# Sourced by fuzz/*/bauen.sh. qk_fuzz_bauen <build folder> <target>... configures the project with
# clang and -DQK_FUZZ=ON in that folder and builds the targets named; they land in the folder
# itself. CC_FUZZ and CXX_FUZZ pick the compiler (default clang, clang++), MOZJPEG_ROOT the codec.
qk_fuzz_bauen() {
  local aus=$1
  shift
  local wurzel
  wurzel=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local moz=()
  if [ -n "${MOZJPEG_ROOT:-}" ]; then moz=(-DMOZJPEG_ROOT="$MOZJPEG_ROOT"); fi
  cmake -S "$wurzel" -B "$aus" -DQK_FUZZ=ON -DCMAKE_C_COMPILER="${CC_FUZZ:-clang}" \
    -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" "${moz[@]}" > /dev/null
  cmake --build "$aus" -j"${QK_JOBS:-4}" --target "$@"
}
