#!/usr/bin/env bash
# Checks that every C++ file is formatted as .clang-format says and runs clang-tidy (.clang-tidy)
# over every source file of the build, using the compile commands of build/lint (configured only,
# never built). Exits with 1 when a file is not formatted or clang-tidy reports anything, and ends
# with a summary of both checks. scripts/test.sh runs it first (ROOTLOGGER_LINT=0 skips it).
#
#   scripts/lint.sh            both checks
#   scripts/lint.sh format     only the formatting check
#   scripts/lint.sh tidy       only clang-tidy
#   scripts/lint.sh fix        reformat the files in place (then review and commit)
#
# Needs clang-format and clang-tidy (Debian: clang-format-14 clang-tidy-14; installed when missing
# and the script runs as root with apt-get); LINT_JOBS sets clang-tidy's parallelism (default: one
# per core). With clang++-14 present the compile commands are clang's and include the fuzz targets.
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

# Our own C++ files: everything git tracks (build trees and system headers are never tracked).
mapfile -t files < <(git ls-files '*.cpp' '*.h')
status=0
started=${SECONDS}
summary=()

if [[ "${mode}" == "fix" ]]; then
    "$(find_tool clang-format)" -i "${files[@]}"
    exit 0
fi

if [[ "${mode}" == "all" || "${mode}" == "format" ]]; then
    echo "=== clang-format: ${#files[@]} files ==="
    # One run over all files; each unformatted file is named once instead of every changed line.
    mapfile -t unformatted < <("$(find_tool clang-format)" --dry-run --Werror "${files[@]}" 2>&1 |
        sed -nE 's/^([^:]+):[0-9]+:[0-9]+: (error|warning): .*/\1/p' | sort -u)
    if [[ ${#unformatted[@]} -gt 0 ]]; then
        printf '  not formatted: %s\n' "${unformatted[@]}"
        summary+=("clang-format: ${#unformatted[@]} of ${#files[@]} files not formatted (scripts/lint.sh fix reformats them)")
        status=1
    else
        summary+=("clang-format: all ${#files[@]} files formatted")
    fi
fi

if [[ "${mode}" == "all" || "${mode}" == "tidy" ]]; then
    tidy="$(find_tool clang-tidy)"
    build="build/lint"
    # clang-tidy needs only the compile commands: configuring is enough, nothing is built. Tests,
    # examples and benchmarks are checked too; the benchmarks only when Google Benchmark is there,
    # the fuzz targets only when clang++-14 is there (they build with clang alone).
    options=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DROOTLOGGER_BUILD_TESTS=ON
        -DROOTLOGGER_BUILD_EXAMPLES=ON -DROOTLOGGER_BUILD_BENCH=OFF -DROOTLOGGER_BUILD_FUZZERS=OFF)
    [[ -f /usr/include/benchmark/benchmark.h ]] && options+=(-DROOTLOGGER_BUILD_BENCH=ON)
    if command -v clang++-14 >/dev/null 2>&1; then
        # clang-tidy is clang: clang's own compile commands also spare it GCC-only flags.
        options+=(-DCMAKE_CXX_COMPILER="$(command -v clang++-14)" -DROOTLOGGER_BUILD_FUZZERS=ON)
    fi
    # A compiler other than the cached one needs a fresh tree (nothing is built in it, so nothing is lost).
    compiler="$(command -v clang++-14 || echo default)"
    if [[ "$(cat "${build}/lint-compiler" 2>/dev/null)" != "${compiler}" ]]; then
        rm -rf "${build}"
    fi
    mkdir -p "${build}"
    echo "${compiler}" >"${build}/lint-compiler"
    if ! cmake -S . -B "${build}" -G Ninja "${options[@]}" >"${build}/configure.log" 2>&1; then
        cat "${build}/configure.log" >&2
        echo "lint.sh: configuring ${build} failed" >&2
        exit 1
    fi
    # The sources that the build compiles (the package test's programs are built by that test, the
    # compile check by its own try-compile).
    sources=()
    for source in $(git ls-files '*.cpp'); do
        grep -qF "\"file\": \"${PWD}/${source}\"" "${build}/compile_commands.json" && sources+=("${source}")
    done
    jobs="${LINT_JOBS:-$(nproc)}"
    echo "=== clang-tidy: ${#sources[@]} sources, ${jobs} at a time ==="
    # One clang-tidy per source, in parallel; the findings of all of them are gathered and counted.
    # clang-tidy's own status is not used: it is 0 with findings, and a source that does not
    # compile reports a clang-diagnostic-error finding.
    # Each writes its own file, so that parallel outputs never interleave within a line.
    log="${build}/clang-tidy.log"
    rm -rf "${build}/tidy" && mkdir -p "${build}/tidy"
    printf '%s\n' "${sources[@]}" |
        xargs -P "${jobs}" -I{} sh -c '"$1" -p "$2" --quiet "$3" >"$2/tidy/$(echo "$3" | tr / _).log" 2>&1' \
            sh "${tidy}" "${build}" {} || true
    cat "${build}/tidy/"*.log >"${log}"
    # A finding in a header shows once per source that includes it: count each once.
    grep -E '(warning|error): .*\[[a-z]+-[^]]*\]$' "${log}" | sed "s|^${PWD}/||" | sort -u \
        >"${build}/clang-tidy.findings" || true
    findings="$(wc -l <"${build}/clang-tidy.findings")"
    if [[ "${findings}" -gt 0 ]]; then
        sed 's/^/  /' "${build}/clang-tidy.findings"
        echo "  by check:"
        grep -oE '\[[a-z]+-[^]]*\]$' "${build}/clang-tidy.findings" | sort | uniq -c | sort -rn | sed 's/^/  /'
        summary+=("clang-tidy: ${findings} findings in ${#sources[@]} sources (details in ${log})")
        status=1
    else
        summary+=("clang-tidy: no findings in ${#sources[@]} sources")
    fi
fi

echo "=== lint summary ($((SECONDS - started)) s) ==="
printf '  %s\n' "${summary[@]}"
[[ "${status}" -eq 0 ]] && echo "  lint passed" || echo "  lint FAILED" >&2
exit "${status}"
