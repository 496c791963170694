#!/usr/bin/env bash
# Builds the library and its demo program in build/demo and runs the demo: a console sink gets
# the log lines of a few threads, then the logger shuts down in order. Missing tools are installed
# first when running as root with apt-get; otherwise the script names them and stops.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# shellcheck source=scripts/packages.sh
source scripts/packages.sh
ensure_packages

dir="build/demo"
cmake -S . -B "${dir}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DROOTLOGGER_BUILD_TESTS=OFF -DROOTLOGGER_BUILD_EXAMPLES=ON
cmake --build "${dir}" -j"$(nproc)" --target rootlogger_demo
exec "${dir}/examples/rootlogger_demo"
