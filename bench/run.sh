#!/usr/bin/env bash
# Builds the benchmark program in Release (-O2 -DNDEBUG), runs every scenario with repetitions,
# runs the two memory processes and prints a table: scenario | ours | spdlog | ratio | target;
# then the bounded-memory runs (no limit, Block, Drop) and their peak-RSS table.
#
#   bench/run.sh            full run (1,000,000 statements per burst, 5 repetitions; a few minutes)
#   bench/run.sh --smoke    quick check for CI (small bursts, one repetition, seconds): the numbers
#                           mean little, but every scenario still checks that no record was lost
#   BENCH_SMOKE=1 bench/run.sh   same as --smoke
#   bench/run.sh [--smoke] -- ARGS   passes ARGS on to the benchmark program
#                           (for instance --benchmark_filter=end_to_end)
#   bench/run.sh --callgrind   instruction counts instead of times: every kind of statement (ours
#                           as string statement and macro, spdlog's; accepted and filtered) runs
#                           under callgrind with N statements and with 0, and the difference per
#                           statement is printed for the calling thread and the worker, with the
#                           ratios to spdlog (CALLGRIND_STATEMENTS, default 20000; needs valgrind)
#
# Environment: BENCH_BUILD_DIR (default <repo>/build/bench), BENCH_OUT_DIR (default
# <build dir>/results), BENCH_JOBS (build parallelism), BENCH_STRICT=1 (exit 1 when a target is
# missed, not only when a record is lost).
#
# Exit status: 0 when every scenario delivered every record; 1 when records were lost or
# duplicated, or a step failed; 2 on bad usage.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
smoke=${BENCH_SMOKE:-0}
[[ $smoke == 1 || $smoke == true ]] && smoke=1 || smoke=0
extra=()
callgrind=0
while (($#)); do
    case $1 in
        --smoke) smoke=1 ;;
        --callgrind) callgrind=1 ;;
        --) shift; extra=("$@"); break ;;
        -h|--help) sed -n '2,23p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
    esac
    shift
done

build=${BENCH_BUILD_DIR:-$repo/build/bench}
out=${BENCH_OUT_DIR:-$build/results}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}

# --- Tools and libraries: install only what is missing ---
ensure_packages() {
    command -v dpkg-query >/dev/null 2>&1 || return 0  # not Debian: trust the environment
    local missing=() package
    for package in g++ cmake ninja-build libbenchmark-dev libspdlog-dev libfmt-dev valgrind rsyslog; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    command -v python3 >/dev/null 2>&1 || missing+=(python3)
    ((${#missing[@]})) || return 0
    echo "run.sh: installing ${missing[*]}"
    local sudo=()
    if ((EUID != 0)); then
        command -v sudo >/dev/null 2>&1 || { echo "run.sh: need root to install ${missing[*]}" >&2; exit 1; }
        sudo=(sudo -n)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
ensure_packages

# --- Build ---
cmake -S "$repo" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DROOTLOGGER_BUILD_BENCH=ON -DROOTLOGGER_BUILD_TESTS=OFF -DROOTLOGGER_BUILD_EXAMPLES=OFF >/dev/null

if ((callgrind)); then
    cmake --build "$build" --target rootlogger_callgrind -j "$jobs"
    statements=${CALLGRIND_STATEMENTS:-20000}
    cg_out=$out/callgrind
    rm -rf "$cg_out"
    mkdir -p "$cg_out"
    status=0
    for kind in string macro spdlog spdlog-fields string-filtered macro-filtered spdlog-filtered; do
        for n in 0 "$statements"; do
            echo "run.sh: callgrind $kind $n"
            # Bound at start-up, so that symbol binding does not land among the statements.
            LD_BIND_NOW=1 valgrind --tool=callgrind --separate-threads=yes \
                --callgrind-out-file="$cg_out/cg.$kind.$n.%p" \
                "$build/bench/rootlogger_callgrind" "$kind" "$n" >"$cg_out/$kind.$n.log" 2>&1 ||
                { echo "run.sh: $kind $n failed (see $cg_out/$kind.$n.log)" >&2; status=1; }
        done
    done
    python3 "$repo/bench/callgrind_report.py" "$cg_out" "$statements" || status=1
    exit $status
fi

cmake --build "$build" --target rootlogger_bench rootlogger_bounded_memory_bench sinks_bench syslog_bench -j "$jobs"
bench=$build/bench/rootlogger_bench

# --- Run ---
mkdir -p "$out"
if ((smoke)); then
    statements=20000
    run_args=(--statements=$statements --benchmark_min_time=0.01 --benchmark_repetitions=1)
else
    statements=1000000
    run_args=(--statements=$statements --benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
fi
status=0
echo "run.sh: benchmarks ($statements statements per burst), results in $out"
"$bench" "${run_args[@]}" --benchmark_out="$out/bench.json" --benchmark_out_format=json "${extra[@]}" || status=1
for mode in ours spdlog; do
    echo "run.sh: memory/$mode ($statements statements queued behind a blocked sink)"
    "$bench" --memory=$mode --memory-statements=$statements >"$out/memory_$mode.json" || status=1
    cat "$out/memory_$mode.json"
done

echo "run.sh: sinks end to end to real files ($statements records), files in $out/sinks"
sinks_args=(--statements=$statements --dir="$out/sinks")
((smoke)) && sinks_args+=(--repetitions=1)
"$build/bench/sinks_bench" "${sinks_args[@]}" | tee "$out/sinks.md" || status=1
rm -rf "$out/sinks"
# The syslog sink end to end against an rsyslogd of its own (TCP and Unix), next to a file sink.
echo "run.sh: syslog sink ($statements records through the facade to rsyslogd on loopback)"
"$build/bench/syslog_bench" --records=$statements | tee "$out/syslog.md" || status=1
limit=$((smoke ? 200 : 10000))
bounded_args=(--statements=$statements --limit=$limit)
[[ ${BENCH_STRICT:-0} == 1 ]] && ((!smoke)) && bounded_args+=(--strict)
echo "run.sh: bounded memory ($statements statements behind a blocked sink, record limit $limit)"
"$build/bench/rootlogger_bounded_memory_bench" "${bounded_args[@]}" | tee "$out/bounded_memory.txt" || status=1

report_args=()
((smoke)) && report_args+=(--smoke)  # a smoke run's figures judge no target
[[ ${BENCH_STRICT:-0} == 1 ]] && report_args+=(--strict)
python3 "$repo/bench/report.py" "${report_args[@]}" "$out/bench.json" "$out/memory_ours.json" \
    "$out/memory_spdlog.json" || status=1
exit $status
