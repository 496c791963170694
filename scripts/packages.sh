# Sourced by demo.sh and test.sh. ensure_packages [tests] installs the Debian packages that a
# fresh machine lacks (as root with apt-get), or names them and stops the script.

# Debian package names of whatever is not there yet; "tests" adds GoogleTest, GoogleMock, rsyslog and
# clang-14 with libFuzzer, "lint" clang-format and clang-tidy.
missing_packages() {
    local missing=()
    command -v cmake >/dev/null 2>&1 || missing+=(cmake)
    command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
    command -v g++ >/dev/null 2>&1 || missing+=(g++)
    command -v pkg-config >/dev/null 2>&1 || missing+=(pkg-config)
    # {fmt} for the statement macros (RootLogger/Log.h), which the demo and the tests use.
    [[ -f /usr/include/fmt/compile.h || -f /usr/local/include/fmt/compile.h ]] || missing+=(libfmt-dev)
    if [[ "${1:-}" == "tests" ]]; then
        [[ -f /usr/include/gtest/gtest.h || -f /usr/local/include/gtest/gtest.h ]] || missing+=(libgtest-dev)
        [[ -f /usr/include/gmock/gmock.h || -f /usr/local/include/gmock/gmock.h ]] || missing+=(libgmock-dev)
        # The syslog sink's tests start an rsyslogd of their own.
        [[ -x /usr/sbin/rsyslogd ]] || missing+=(rsyslog)
        # The fuzz targets: clang-14 and its libFuzzer and sanitizer runtimes.
        command -v clang++-14 >/dev/null 2>&1 || missing+=(clang-14)
        compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
            missing+=(libclang-rt-14-dev)
    fi
    if [[ "${1:-}" == "lint" ]]; then
        command -v clang-format-14 >/dev/null 2>&1 || command -v clang-format >/dev/null 2>&1 ||
            missing+=(clang-format-14)
        command -v clang-tidy-14 >/dev/null 2>&1 || command -v clang-tidy >/dev/null 2>&1 || missing+=(clang-tidy-14)
    fi
    echo "${missing[@]}"
}

ensure_packages() {
    local missing
    missing="$(missing_packages "$@")"
    [[ -z "${missing}" ]] && return 0
    if [[ "$(id -u)" -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
        echo "Installing: ${missing}"
        apt-get update
        # shellcheck disable=SC2086  # one word per package
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing}
        missing="$(missing_packages "$@")"
        [[ -z "${missing}" ]] && return 0
    fi
    echo "Missing packages: ${missing}" >&2
    echo "Install them (e.g. sudo apt-get install ${missing}) and run again." >&2
    exit 1
}
