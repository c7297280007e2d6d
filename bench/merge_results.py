#!/usr/bin/env python3
"""Folds the results of a run over some pairs of a set (--pairs) into the set's results file, so
that a set measured in parts, one after another or side by side on separate cores, ends as one
file: each pair's rows come from the run that measured it last, in the order the file had. Each
part keeps its own context line, with the pairs it measured in a last field, until other runs
have measured all of them again.

    merge_results.py RESULTS PART    (PART is removed; the caller holds a lock on RESULTS)
"""
import os
import sys


def read(path):
    """(pair names in order, rows by pair, context lines as field lists) of one results file."""
    order, rows, ctxs = [], {}, []
    if not os.path.exists(path):
        return order, rows, ctxs
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if f[0] == "#":
            ctxs.append(f)
            continue
        if f[1] not in rows:
            order.append(f[1])
            rows[f[1]] = []
        rows[f[1]].append(line if line.endswith("\n") else line + "\n")
    return order, rows, ctxs


def pairs_of(ctx, everything):
    """The pairs a context line speaks for: its last field, or (older files) all of them."""
    return ctx[7].split(",") if len(ctx) > 7 else list(everything)


def main(results, part):
    old_order, old_rows, old_ctxs = read(results)
    new_order, new_rows, new_ctxs = read(part)
    order = list(old_order) + [p for p in new_order if p not in old_rows]
    out = []
    for p in order:
        out += new_rows.get(p) or old_rows[p]
    ctxs = []
    for c in old_ctxs:
        left = [p for p in pairs_of(c, old_order) if p not in new_rows]
        if left:
            ctxs.append(c[:7] + [",".join(left)])
    ctxs += [c[:7] + [",".join(new_order)] for c in new_ctxs]
    out += ["\t".join(c) + "\n" for c in ctxs]
    tmp = results + ".merge"
    with open(tmp, "w") as f:
        f.writelines(out)
    os.replace(tmp, results)
    os.remove(part)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
