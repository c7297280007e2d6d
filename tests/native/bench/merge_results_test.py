#!/usr/bin/env python3
"""Checks bench/merge_results.py on small results files: a part's pairs replace theirs, the
others stay in their place, and each part's context line names the pairs it still speaks for;
then that bench/report.py makes one context of several."""
import os
import subprocess
import sys
import tempfile

MERGE = sys.argv[1]
sys.path.insert(0, os.path.dirname(MERGE))
import report  # noqa: E402


def row(pair, tool, size):
    return f"pe\t{pair}\t{tool}\t10\t10\t{size}\t1.0\t1.0\t100\t0.1\t100\tyes\n"


def ctx(cores, label, sha, secs, pairs=None):
    tail = f"\t{pairs}" if pairs is not None else ""
    return f"#\tpe\t2026-12-19\t{cores}\t{label}\t{sha}\t{secs}{tail}\n"


OLD = (row("a", "velmora", 1) + row("a", "zstd19", 2) + row("b", "velmora", 3) +
       "pe\tc\tMISSING\n" + ctx("0-3", "main", "aaa", 100))
AFTER_B = (row("a", "velmora", 1) + row("a", "zstd19", 2) + row("b", "velmora", 30) +
           "pe\tc\tMISSING\n" + ctx("0-3", "main", "aaa", 100, "a,c") +
           ctx("4-7", "main", "aaa", 5, "b"))
CASES = [
    # what, old file (None: none yet), part, expected
    ("one pair replaced in place", OLD, row("b", "velmora", 30) + ctx("4-7", "main", "aaa", 5),
     AFTER_B),
    ("the other pairs measured too: the first context goes", AFTER_B,
     row("a", "velmora", 7) + row("c", "velmora", 9) + ctx("8-11", "x", "bbb", 7),
     row("a", "velmora", 7) + row("b", "velmora", 30) + row("c", "velmora", 9) +
     ctx("4-7", "main", "aaa", 5, "b") + ctx("8-11", "x", "bbb", 7, "a,c")),
    ("every pair replaced", OLD,
     row("a", "velmora", 5) + row("b", "velmora", 6) + row("c", "velmora", 7) +
     ctx("4-7", "main", "aaa", 9),
     row("a", "velmora", 5) + row("b", "velmora", 6) + row("c", "velmora", 7) +
     ctx("4-7", "main", "aaa", 9, "a,b,c")),
    ("no results yet", None, row("d", "velmora", 4) + ctx("0-3", "main", "aaa", 3),
     row("d", "velmora", 4) + ctx("0-3", "main", "aaa", 3, "d")),
]

failed = 0
for what, old, part, expect in CASES:
    with tempfile.TemporaryDirectory() as d:
        results, partfile = os.path.join(d, "results-pe.tsv"), os.path.join(d, "part")
        if old is not None:
            open(results, "w").write(old)
        open(partfile, "w").write(part)
        subprocess.run([sys.executable, MERGE, results, partfile], check=True)
        got = open(results).read()
        if got != expect or os.path.exists(partfile):
            failed += 1
            print(f"FAIL {what}:\n--- got\n{got}--- expected\n{expect}")
        if what.startswith("the other"):
            c = report.read_set(results)[2]
            want = dict(date="2026-12-19", cores="4-7 (b); 8-11 (a, c)", label="main; x",
                        sha="aaa, bbb", secs=7)
            if {k: c[k] for k in want} != want:
                failed += 1
                print(f"FAIL the report's context: {c}")
print("ok" if not failed else f"{failed} failed")
sys.exit(1 if failed else 0)
