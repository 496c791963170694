#!/usr/bin/env bash
# Builds the library and its demo program in build/demo and runs the demo: a console sink gets
# the log lines of a few threads, then the logger shuts down in order. Missing tools are installed
# first when running as root with apt-get; otherwise the script names them and stops.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Debian package names of whatever is not there yet.
missing_packages() {
    local missing=()
    command -v cmake >/dev/null 2>&1 || missing+=(cmake)
    command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
    command -v g++ >/dev/null 2>&1 || missing+=(g++)
    command -v pkg-config >/dev/null 2>&1 || missing+=(pkg-config)
    echo "${missing[@]}"
}

ensure_packages() {
    local missing
    missing="$(missing_packages)"
    [[ -z "${missing}" ]] && return 0
    if [[ "$(id -u)" -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
        echo "Installing: ${missing}"
        apt-get update
        # shellcheck disable=SC2086  # one word per package
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing}
        missing="$(missing_packages)"
        [[ -z "${missing}" ]] && return 0
    fi
    echo "Missing packages: ${missing}" >&2
    echo "Install them (e.g. sudo apt-get install ${missing}) and run again." >&2
    exit 1
}

ensure_packages

dir="build/demo"
cmake -S . -B "${dir}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DROOTLOGGER_BUILD_TESTS=OFF -DROOTLOGGER_BUILD_EXAMPLES=ON
cmake --build "${dir}" -j"$(nproc)" --target rootlogger_demo
exec "${dir}/examples/rootlogger_demo"
