#!/usr/bin/env python3
"""Summary table of one benchmark run: scenario | ours | spdlog | ratio | target.

Reads the JSON written by rootlogger_bench (--benchmark_out) and the one-line JSON of each
memory process (--memory=ours / --memory=spdlog). Uses the median of the repetitions where the
run has them, the single run otherwise.

Exit status: 1 if any benchmark reported an error (lost or duplicated records) or a memory
process did not see every record; with --strict also when a target is missed; 0 otherwise.
With --smoke (the quick run of the test script) the figures of one tiny repetition say nothing
about speed: the table leaves the targets out and no verdict is printed.
"""

import argparse
import json
import sys


def load_runs(path):
    with open(path) as handle:
        data = json.load(handle)
    medians = {}
    singles = {}
    errors = []
    for entry in data.get("benchmarks", []):
        name = entry.get("run_name", entry["name"])
        if entry.get("error_occurred"):
            errors.append("%s: %s" % (entry["name"], entry.get("error_message", "error")))
            continue
        if entry.get("run_type") == "aggregate":
            if entry.get("aggregate_name") == "median":
                medians[name] = entry
        else:
            singles.setdefault(name, entry)
    runs = dict(singles)
    runs.update(medians)
    return runs, errors, bool(medians)


def base_name(runs, prefix):
    """The entry whose run name starts with `prefix` (names carry /iterations:1/real_time suffixes)."""
    for name, entry in runs.items():
        if name == prefix or name.startswith(prefix + "/"):
            return entry
    return None


def time_ns(entry, kind):
    if entry is None:
        return None
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[entry.get("time_unit", "ns")]
    return entry[kind] * scale


def rate(entry):
    if entry is None:
        return None
    return entry.get("items_per_second")


def fmt_time(ns):
    if ns is None:
        return "-"
    if ns >= 1e6:
        return "%.1f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.2f us" % (ns / 1e3)
    return "%.2f ns" % ns


def fmt_rate(value):
    return "-" if value is None else "%.0fk rec/s" % (value / 1e3)


def fmt_ratio(value):
    return "-" if value is None else "%.2fx" % value


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bench_json")
    parser.add_argument("memory_ours", nargs="?")
    parser.add_argument("memory_spdlog", nargs="?")
    parser.add_argument("--strict", action="store_true", help="exit 1 when a target is missed")
    parser.add_argument("--smoke", action="store_true", help="a smoke run: show the figures, judge no target")
    args = parser.parse_args()

    runs, errors, have_medians = load_runs(args.bench_json)
    rows = []  # (scenario, ours, spdlog, ratio text, target text, met: True/False/None)

    def check(value, limit, at_most):
        if value is None:
            return None
        return value <= limit if at_most else value >= limit

    # Filtered: CPU time per statement (nothing waits, so CPU time is the steadier figure).
    ours = time_ns(base_name(runs, "filtered/ours"), "cpu_time")
    spd = time_ns(base_name(runs, "filtered/spdlog"), "cpu_time")
    r = ratio(ours, spd)
    rows.append(("filtered (cpu time/stmt)", fmt_time(ours), fmt_time(spd), fmt_ratio(r), "<= 0.50x spdlog",
                 check(r, 0.5, True)))

    # Caller: wall time per accepted statement on the calling thread.
    ours = time_ns(base_name(runs, "caller/ours"), "real_time")
    spd = time_ns(base_name(runs, "caller/spdlog"), "real_time")
    r = ratio(ours, spd)
    rows.append(("caller (wall time/stmt)", fmt_time(ours), fmt_time(spd), fmt_ratio(r), "<= 0.60x spdlog",
                 check(r, 0.6, True)))

    ours = time_ns(base_name(runs, "caller/ours_string"), "real_time")
    r = ratio(ours, spd)
    rows.append(("caller, string statement", fmt_time(ours), fmt_time(spd), fmt_ratio(r), "(reference)", None))

    # End to end: records per second, higher is better.
    for producers, limit in ((1, 1.5), (2, 1.2)):
        ours = rate(base_name(runs, "end_to_end/ours/producers:%d" % producers))
        spd = rate(base_name(runs, "end_to_end/spdlog/producers:%d" % producers))
        r = ratio(ours, spd)
        rows.append(("end-to-end %d producer%s" % (producers, "s" if producers > 1 else ""), fmt_rate(ours),
                     fmt_rate(spd), fmt_ratio(r), ">= %.2fx spdlog" % limit, check(r, limit, False)))

    # Masking: end-to-end time with K blocklisted strings against none.
    none = time_ns(base_name(runs, "masking/ours/strings:0"), "real_time")
    rows.append(("masking 0 strings", fmt_time(none), "-", "1.00x" if none else "-", "(reference)", None))
    for strings, target in ((100, None), (1000, 2.0)):
        ours = time_ns(base_name(runs, "masking/ours/strings:%d" % strings), "real_time")
        r = ratio(ours, none)
        rows.append(("masking %d strings" % strings, fmt_time(ours), "-", fmt_ratio(r),
                     "<= 2.00x of 0 strings" if target else "(information)",
                     check(r, target, True) if target else None))

    # Fan-out: extra end-to-end time per extra sink, relative to one sink.
    one_ours = time_ns(base_name(runs, "fan_out/ours/sinks:1"), "real_time")
    one_spd = time_ns(base_name(runs, "fan_out/spdlog/sinks:1"), "real_time")
    rows.append(("fan-out 1 sink", fmt_time(one_ours), fmt_time(one_spd), "-", "(reference)", None))
    for sinks in (4, 8):
        ours = time_ns(base_name(runs, "fan_out/ours/sinks:%d" % sinks), "real_time")
        spd = time_ns(base_name(runs, "fan_out/spdlog/sinks:%d" % sinks), "real_time")
        per_ours = None if ours is None or not one_ours else (ours / one_ours - 1.0) / (sinks - 1)
        per_spd = None if spd is None or not one_spd else (spd / one_spd - 1.0) / (sinks - 1)
        ratio_text = "-" if per_ours is None else "%+.1f%%/sink" % (per_ours * 100)
        spd_text = fmt_time(spd) + ("" if per_spd is None else " (%+.1f%%/sink)" % (per_spd * 100))
        rows.append(("fan-out %d sinks" % sinks, fmt_time(ours), spd_text, ratio_text, "<= +10%/extra sink",
                     check(per_ours, 0.10, True)))

    # Memory: peak RSS growth of a blocked burst, each logger in its own process.
    memory = {}
    for path in (args.memory_ours, args.memory_spdlog):
        if not path:
            continue
        try:
            with open(path) as handle:
                line = handle.read().strip().splitlines()
            record = json.loads(line[-1]) if line else None
        except (OSError, ValueError) as error:
            errors.append("memory result %s unreadable: %s" % (path, error))
            continue
        if record is None:
            errors.append("memory result %s is empty" % path)
            continue
        if not record.get("complete"):
            errors.append("memory/%s: sink saw %s of %s records" % (record["mode"], record.get("seen"),
                                                                     record["statements"] + 1))
        memory[record["mode"]] = record
    if memory:
        ours = memory.get("ours")
        spd = memory.get("spdlog")
        mb = lambda rec: "-" if rec is None else "%.1f MB" % (rec["peak_growth_bytes"] / 1e6)
        per = lambda rec: "-" if rec is None else "%.0f B" % rec["bytes_per_record"]
        r = ratio(ours and ours["peak_growth_bytes"], spd and spd["peak_growth_bytes"])
        count = (ours or spd)["statements"]
        rows.append(("memory peak RSS growth (%d queued)" % count, mb(ours), mb(spd), fmt_ratio(r),
                     "<= 0.75x spdlog (1<<20 queue)", check(r, 0.75, True)))
        rows.append(("memory bytes per queued record", per(ours), per(spd),
                     fmt_ratio(ratio(ours and ours["bytes_per_record"], spd and spd["bytes_per_record"])),
                     "(information)", None))

    headers = ("scenario", "ours", "spdlog", "ratio", "target", "met")
    table = [headers] + [(a, b, c, d, e, "-" if f is None else ("yes" if f else "NO")) for a, b, c, d, e, f in rows]
    if args.smoke:
        table = [row[:4] for row in table]
    widths = [max(len(str(row[i])) for row in table) for i in range(len(table[0]))]
    print()
    if args.smoke:
        print("Smoke run: every scenario ran and every record arrived; the figures are not measurements")
    else:
        print("Medians of the repetitions" if have_medians else
              "Single run (no repetitions): numbers are indicative only")
    for index, row in enumerate(table):
        print(" | ".join(str(cell).ljust(widths[i]) for i, cell in enumerate(row)).rstrip())
        if index == 0:
            print("-+-".join("-" * width for width in widths))

    status = 0
    if errors:
        print("\nCHECKS FAILED:")
        for error in errors:
            print("  " + error)
        status = 1
    missed = [row[0] for row in rows if row[5] is False]
    if missed and not args.smoke:
        print("\nTargets missed: " + ", ".join(missed))
        if args.strict:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
