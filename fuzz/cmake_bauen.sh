# Sourced by fuzz/*/bauen.sh. qk_fuzz_bauen <build folder> <target>... configures the project with
# clang and -DQK_FUZZ=ON in that folder and builds the targets named; they land in the folder
# itself. CC_FUZZ and CXX_FUZZ pick the compiler (default clang 19, the first that compiles
# libstdc++ 12's std::expected), MOZJPEG_ROOT the codec.
qk_fuzz_bauen() {
  local aus=$1
  shift
  local wurzel
  wurzel=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local moz=()
  if [ -n "${MOZJPEG_ROOT:-}" ]; then moz=(-DMOZJPEG_ROOT="$MOZJPEG_ROOT"); fi
  local cc=${CC_FUZZ:-clang-19}
  local cxx=${CXX_FUZZ:-clang++-19}
  cmake -S "$wurzel" -B "$aus" -DQK_FUZZ=ON -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" "${moz[@]}" > /dev/null
  cmake --build "$aus" -j"${QK_JOBS:-4}" --target "$@"
}
