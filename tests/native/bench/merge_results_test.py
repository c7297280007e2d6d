#!/usr/bin/env python3
"""Checks bench/merge_results.py on small results files: a part's pairs replace theirs, the
others stay in their place, and the context line says where each half came from."""
import os
import subprocess
import sys
import tempfile

MERGE = sys.argv[1]


def row(pair, tool, size):
    return f"pe\t{pair}\t{tool}\t10\t10\t{size}\t1.0\t1.0\t100\t0.1\t100\tyes\n"


def ctx(cores, label, sha, secs, date="2026-12-19"):
    return f"#\tpe\t{date}\t{cores}\t{label}\t{sha}\t{secs}\n"


OLD = (row("a", "velmora", 1) + row("a", "zstd19", 2) + row("b", "velmora", 3) +
       "pe\tc\tMISSING\n" + ctx("0-3", "main", "aaa", 100))
CASES = [
    # what, old file (None: none yet), part, expected
    ("one pair replaced in place", OLD, row("b", "velmora", 30) + ctx("4-7", "main", "aaa", 5),
     row("a", "velmora", 1) + row("a", "zstd19", 2) + row("b", "velmora", 30) +
     "pe\tc\tMISSING\n" + ctx("4-7 (b); 0-3", "main", "aaa", 105)),
    ("a missing pair measured, another binary",
     OLD, row("c", "velmora", 9) + ctx("8-11", "branch x", "bbb", 7, "2026-12-20"),
     row("a", "velmora", 1) + row("a", "zstd19", 2) + row("b", "velmora", 3) +
     row("c", "velmora", 9) +
     ctx("8-11 (c); 0-3 (the rest, 2026-12-19)", "branch x; the rest: main", "bbb, the rest aaa",
         107, "2026-12-20")),
    ("every pair replaced", OLD,
     row("a", "velmora", 5) + row("b", "velmora", 6) + row("c", "velmora", 7) +
     ctx("4-7", "main", "aaa", 9),
     row("a", "velmora", 5) + row("b", "velmora", 6) + row("c", "velmora", 7) +
     ctx("4-7", "main", "aaa", 9)),
    ("no results yet", None, row("d", "velmora", 4) + ctx("0-3", "main", "aaa", 3),
     row("d", "velmora", 4) + ctx("0-3", "main", "aaa", 3)),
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
print("ok" if not failed else f"{failed} failed")
sys.exit(1 if failed else 0)
