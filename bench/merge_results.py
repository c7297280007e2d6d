#!/usr/bin/env python3
"""Folds the results of a run over some pairs of a set (--pairs) into the set's results file, so
that a set measured in parts, one after another or side by side on separate cores, ends as one
file: each pair's rows come from the run that measured it last, in the order the file had.

    merge_results.py RESULTS PART    (PART is removed; the caller holds a lock on RESULTS)
"""
import os
import sys


def read(path):
    """(pair names in order, rows by pair, context fields or None) of one results file."""
    order, rows, ctx = [], {}, None
    if not os.path.exists(path):
        return order, rows, ctx
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if f[0] == "#":
            ctx = f
            continue
        if f[1] not in rows:
            order.append(f[1])
            rows[f[1]] = []
        rows[f[1]].append(line if line.endswith("\n") else line + "\n")
    return order, rows, ctx


def main(results, part):
    old_order, old_rows, old_ctx = read(results)
    new_order, new_rows, new_ctx = read(part)
    kept = [p for p in old_order if p not in new_rows]
    order = [p for p in old_order if p in new_rows or p in kept]
    order += [p for p in new_order if p not in old_rows]
    out = []
    for p in order:
        out += new_rows.get(p) or old_rows[p]
    ctx = new_ctx
    if kept and old_ctx and new_ctx:
        # _, set, date, cores, label, sha, seconds
        ctx = list(new_ctx)
        rest = old_ctx[3] if old_ctx[2] == new_ctx[2] else f"{old_ctx[3]} (the rest, {old_ctx[2]})"
        ctx[3] = f"{new_ctx[3]} ({', '.join(new_order)}); {rest}"
        if old_ctx[4] != new_ctx[4]:
            ctx[4] = f"{new_ctx[4]}; the rest: {old_ctx[4]}"
        if old_ctx[5] != new_ctx[5]:
            ctx[5] = f"{new_ctx[5]}, the rest {old_ctx[5]}"
        ctx[6] = str(int(new_ctx[6]) + int(old_ctx[6]))
    if ctx:
        out.append("\t".join(ctx) + "\n")
    tmp = results + ".merge"
    with open(tmp, "w") as f:
        f.writelines(out)
    os.replace(tmp, results)
    os.remove(part)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
