#!/usr/bin/env bash
# Builds the program and starts it; arguments go to the program (none: the demo recording).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2
exec build/bin/mirvale "$@"
