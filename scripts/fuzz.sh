#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build/fuzz and runs each for the given number of seconds (default 60), one after the other:
#   filter_strings_fuzzer  the in-place masking against the plain rule
#   levels_fuzzer          toLevel / toString
#   log_record_fuzzer      whole records with arbitrary bytes and a blocklist, through a sink
#
#   scripts/fuzz.sh [seconds]
#
# Corpora are kept in build/fuzz/corpus/<target>, so later runs start from what earlier ones found;
# a crashing input is written to build/fuzz/artifacts/. FUZZ_TARGETS="levels_fuzzer" picks a
# subset. Exits non-zero on the first failure.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds="${1:-60}"
if ! [[ "${seconds}" =~ ^[0-9]+$ ]] || [[ "${seconds}" -eq 0 ]]; then
    echo "usage: scripts/fuzz.sh [seconds]   (a positive whole number, default 60)" >&2
    exit 2
fi

# shellcheck source=scripts/packages.sh
source scripts/packages.sh
ensure_packages tests

dir="build/fuzz"
cmake -S . -B "${dir}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DROOTLOGGER_BUILD_FUZZERS=ON -DROOTLOGGER_BUILD_TESTS=OFF -DROOTLOGGER_BUILD_EXAMPLES=OFF \
    -DROOTLOGGER_INSTALL=OFF -DROOTLOGGER_SANITIZE=address,undefined >/dev/null
cmake --build "${dir}" -j"$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

mkdir -p "${dir}/artifacts"
for target in ${FUZZ_TARGETS:-filter_strings_fuzzer levels_fuzzer log_record_fuzzer}; do
    corpus="${dir}/corpus/${target}"
    mkdir -p "${corpus}"
    echo "=== ${target}: ${seconds} s ==="
    "${dir}/fuzz/${target}" -max_total_time="${seconds}" -print_final_stats=1 \
        -artifact_prefix="${dir}/artifacts/${target}-" "${corpus}" 2>&1 |
        grep -E '^(Done|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)|differs|delivered|not delivered|does not end' || true
    # The fuzzer's own exit status, not grep's.
    status="${PIPESTATUS[0]}"
    if [[ "${status}" -ne 0 ]]; then
        echo "FAILED: ${target} (exit ${status}); the input is in ${dir}/artifacts/" >&2
        exit 1
    fi
done
echo "fuzzing passed"
