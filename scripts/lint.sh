#!/usr/bin/env bash
# Checks that every C++ file is formatted as .clang-format says and runs clang-tidy (.clang-tidy)
# over every source file of the build, using the compile commands of build/lint. Exits with 1 when
# a file is not formatted or clang-tidy reports anything.
#
#   scripts/lint.sh            both checks
#   scripts/lint.sh format     only the formatting check
#   scripts/lint.sh tidy       only clang-tidy
#   scripts/lint.sh fix        reformat the files in place (then review and commit)
#
# Needs clang-format and clang-tidy (Debian: clang-format-14 clang-tidy-14; installed when missing
# and the script runs as root with apt-get); LINT_JOBS sets clang-tidy's parallelism.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# shellcheck source=scripts/packages.sh
source scripts/packages.sh
ensure_packages lint

mode="${1:-all}"
case "${mode}" in
    all | format | tidy | fix) ;;
    *)
        echo "lint.sh: unknown mode '${mode}' (choose from: all format tidy fix)" >&2
        exit 2
        ;;
esac

# The newest of the versioned tools, or the plain name.
find_tool() {
    local name="$1" candidate
    for candidate in "${name}-14" "${name}-15" "${name}-16" "${name}"; do
        if command -v "${candidate}" >/dev/null 2>&1; then
            echo "${candidate}"
            return 0
        fi
    done
    echo "lint.sh: ${name} not found (Debian: apt-get install ${name}-14)" >&2
    exit 1
}

mapfile -t files < <(git ls-files '*.cpp' '*.h')
status=0

if [[ "${mode}" == "fix" ]]; then
    "$(find_tool clang-format)" -i "${files[@]}"
    exit 0
fi

if [[ "${mode}" == "all" || "${mode}" == "format" ]]; then
    echo "=== clang-format ==="
    if ! "$(find_tool clang-format)" --dry-run --Werror "${files[@]}"; then
        echo "lint.sh: files above are not formatted (scripts/lint.sh fix reformats them)" >&2
        status=1
    fi
fi

if [[ "${mode}" == "all" || "${mode}" == "tidy" ]]; then
    echo "=== clang-tidy ==="
    tidy="$(find_tool clang-tidy)"
    build="build/lint"
    # Tests, examples and benchmarks are checked too; the benchmarks only when Google Benchmark is there.
    bench=OFF
    [[ -f /usr/include/benchmark/benchmark.h ]] && bench=ON
    cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        -DROOTLOGGER_BUILD_TESTS=ON -DROOTLOGGER_BUILD_EXAMPLES=ON -DROOTLOGGER_BUILD_BENCH="${bench}" >/dev/null
    # The sources that the build compiles (the package test's programs are built by that test).
    sources=()
    for source in $(git ls-files '*.cpp'); do
        grep -qF "\"file\": \"${PWD}/${source}\"" "${build}/compile_commands.json" && sources+=("${source}")
    done
    jobs="${LINT_JOBS:-$(nproc)}"
    # One clang-tidy per source, in parallel; the findings of all of them are gathered and counted.
    log="${build}/clang-tidy.log"
    printf '%s\n' "${sources[@]}" |
        xargs -P "${jobs}" -I{} "${tidy}" -p "${build}" --quiet {} >"${log}" 2>/dev/null || true
    # A finding in a header shows once per source that includes it: count each once.
    grep -E '(warning|error): .*\[[a-z]+-[^]]*\]$' "${log}" | sort -u >"${build}/clang-tidy.findings" || true
    findings="$(wc -l <"${build}/clang-tidy.findings")"
    cat "${build}/clang-tidy.findings"
    if [[ "${findings}" -gt 0 ]]; then
        echo "lint.sh: clang-tidy reported ${findings} findings (details in ${log}); by check:" >&2
        grep -oE '\[[a-z]+-[^]]*\]$' "${build}/clang-tidy.findings" | sort | uniq -c | sort -rn >&2
        status=1
    fi
fi

exit "${status}"
