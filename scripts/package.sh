#!/usr/bin/env bash
# Builds the Debian package and prints its path.
#
#   scripts/package.sh                       build it in a clean folder, build-package
#   scripts/package.sh --build-dir DIR [--output DIR]
#                                            package an existing build folder of these sources
#                                            (the test suite packages its own build this way)
#
# The build is RelWithDebInfo, as the tested one (the analysis gives the same bits); the package
# carries the programs stripped. ccache is used when installed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-package
fresh=1
output=
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=${2:?--build-dir needs a folder}; fresh=0; shift 2 ;;
    --output) output=${2:?--output needs a folder}; shift 2 ;;
    *) echo "package.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

if [ "$fresh" = 1 ]; then
  scripts/install-deps.sh
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  rm -rf "$build"
  # cpack installs without building everything first: only what is installed is built below.
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
        -DMIRVALE_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${launcher[@]}" >/dev/null
fi
[ -f "$build/CPackConfig.cmake" ] || { echo "package.sh: $build is not a configured build folder" >&2; exit 2; }

# Only what is installed: the tests are not needed for the package.
cmake --build "$build" -j"$(nproc)" --target mirvale_installed >/dev/null
output=$(realpath -m "${output:-$build}")
mkdir -p "$output"
rm -f "$output"/mirvale_*.deb
log="$output/cpack.log"
if ! cpack --config "$build/CPackConfig.cmake" -B "$output" >"$log" 2>&1; then
  cat "$log" >&2
  echo "package.sh: cpack failed" >&2
  exit 1
fi
ls "$output"/mirvale_*.deb
