#!/usr/bin/env python3
"""Instructions per statement from callgrind runs of rootlogger_callgrind (run.sh --callgrind).

    callgrind_report.py DIR N

DIR holds, for every kind, the callgrind files of a run with N statements (cg.KIND.N.PID-TT) and
one with 0 (cg.KIND.0.PID-TT), written with --separate-threads=yes. Thread 01 is the calling
thread; every other thread counts as the worker. Prints one row per kind, then the ratios against
spdlog with the targets. Exit status 1 when a kind lacks its files.
"""

import glob
import os
import re
import sys

KINDS = ["string", "macro", "spdlog", "spdlog-fields", "string-filtered", "macro-filtered", "spdlog-filtered"]

# (ours, theirs, part, target): ours/theirs at most `target`.
TARGETS = [
    ("macro", "spdlog", "caller", 0.4),
    ("macro", "spdlog", "total", 0.8),
    ("string", "spdlog", "caller", 1.2),
    ("string", "spdlog", "worker", 0.8),
]


def thread_totals(directory, kind, statements):
    """{thread number: instructions} of the run, or None when it is missing."""
    totals = {}
    for path in glob.glob(os.path.join(directory, "cg.%s.%d.*-*" % (kind, statements))):
        thread = int(path.rsplit("-", 1)[1])
        with open(path) as handle:
            for line in handle:
                match = re.match(r"^(summary|totals):\s+(\d+)", line)
                if match:
                    totals[thread] = int(match.group(2))
                    break
    return totals or None


def per_statement(directory, kind, statements):
    full = thread_totals(directory, kind, statements)
    empty = thread_totals(directory, kind, 0)
    if full is None or empty is None:
        return None
    caller = (full.get(1, 0) - empty.get(1, 0)) / statements
    worker = (sum(v for t, v in full.items() if t != 1) - sum(v for t, v in empty.items() if t != 1)) / statements
    return {"caller": caller, "worker": worker, "total": caller + worker}


def main():
    directory, statements = sys.argv[1], int(sys.argv[2])
    rows = {}
    missing = []
    for kind in KINDS:
        row = per_statement(directory, kind, statements)
        if row is None:
            missing.append(kind)
        else:
            rows[kind] = row
    print("Instructions per statement (callgrind, %d statements minus 0; caller = producing thread)" % statements)
    print("%-16s %10s %10s %10s" % ("statement", "caller", "worker", "total"))
    for kind in KINDS:
        if kind in rows:
            row = rows[kind]
            # Below half an instruction is nothing (and would print as "-0").
            shown = [0.0 if abs(row[part]) < 0.5 else row[part] for part in ("caller", "worker", "total")]
            print("%-16s %10.0f %10.0f %10.0f" % (kind, shown[0], shown[1], shown[2]))
    print()
    print("%-28s %8s %8s  %s" % ("ratio (ours/spdlog)", "ratio", "target", ""))
    for ours, theirs, part, target in TARGETS:
        if ours in rows and theirs in rows and rows[theirs][part] > 0:
            ratio = rows[ours][part] / rows[theirs][part]
            print("%-28s %8.2f %8s  %s" % ("%s %s" % (ours, part), ratio, "<= %.1f" % target,
                                          "met" if ratio <= target else "MISSED"))
    if missing:
        print("missing runs: " + ", ".join(missing), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
