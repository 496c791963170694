#!/usr/bin/env bash
# Builds the library and its tests three times and runs the whole suite in each build:
#   build/default  plain build
#   build/asan     AddressSanitizer + UndefinedBehaviorSanitizer
#   build/tsan     ThreadSanitizer
# Missing tools are installed first when running as root with apt-get; otherwise the script names
# the missing packages and stops.
#
# ROOTLOGGER_TEST_BUILDS picks a subset, e.g. ROOTLOGGER_TEST_BUILDS="default" scripts/test.sh.
# The format and clang-tidy check (scripts/lint.sh) runs first; ROOTLOGGER_LINT=0 skips it.
# Any failing build makes the script fail; the output of each run ends with ctest's own summary.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# --- Tools -------------------------------------------------------------------------------------

# shellcheck source=scripts/packages.sh
source scripts/packages.sh
ensure_packages tests

# --- Builds ------------------------------------------------------------------------------------

jobs="$(nproc)"

# Sanitizer reports must fail the test that caused them; a caller's own settings win.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

sanitize_option() {
    case "$1" in
        default) echo "" ;;
        asan) echo "address,undefined" ;;
        tsan) echo "thread" ;;
        *)
            echo "Unknown build '$1' (choose from: default asan tsan)" >&2
            exit 1
            ;;
    esac
}

builds="${ROOTLOGGER_TEST_BUILDS:-default asan tsan}"
for build in ${builds}; do
    sanitize_option "${build}" >/dev/null
done

failed=()

# Formatting and clang-tidy (scripts/lint.sh): any unformatted file or clang-tidy finding fails the
# run. clang-tidy needs only a configured tree (build/lint), no second build. ROOTLOGGER_LINT=0
# skips it.
if [[ "${ROOTLOGGER_LINT:-1}" != "0" ]]; then
    echo "=== lint ==="
    if ! bash scripts/lint.sh all; then
        failed+=("lint")
    fi
fi

# The benchmarks are built and each scenario run once with tiny counts: a smoke check that they
# build and lose no record, never a timing assertion. ROOTLOGGER_BENCH_SMOKE=0 skips it.
if [[ "${ROOTLOGGER_BENCH_SMOKE:-1}" != "0" ]]; then
    echo "=== bench smoke run ==="
    if ! BENCH_BUILD_DIR="build/bench-smoke" bash bench/run.sh --smoke; then
        failed+=("bench smoke")
    fi
fi

# Each fuzz target runs for a short while (about a minute in all): a smoke check, not a search;
# scripts/fuzz.sh runs them as long as asked. ROOTLOGGER_FUZZ_SMOKE=0 skips it.
if [[ "${ROOTLOGGER_FUZZ_SMOKE:-1}" != "0" ]]; then
    echo "=== fuzz smoke run ==="
    if ! bash scripts/fuzz.sh 20; then
        failed+=("fuzz smoke")
    fi
fi

previous=""  # outcome of the build before, shown in the next header so that ctest's summary ends the output
for build in ${builds}; do
    dir="build/${build}"
    echo "=== ${dir}: configure, build, test${previous:+ (${previous})} ==="
    started=${SECONDS}
    outcome="passed"
    if ! cmake -S . -B "${dir}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DROOTLOGGER_BUILD_TESTS=ON -DROOTLOGGER_SANITIZE="$(sanitize_option "${build}")"; then
        outcome="configure failed"
    elif ! cmake --build "${dir}" -j"${jobs}"; then
        outcome="build failed"
    elif ! (cd "${dir}" && ctest --output-on-failure -j"${jobs}" --timeout 120); then
        outcome="tests failed"
    fi
    [[ "${outcome}" == "passed" ]] || failed+=("${build} (${outcome})")
    previous="build/${build}: ${outcome} in $((SECONDS - started)) s"
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "FAILED: ${failed[*]}; ${previous}" >&2
    exit 1
fi
