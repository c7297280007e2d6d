#!/usr/bin/env python3
"""Turns the results of bench/run.sh (a TSV file) into the Markdown table of docs/benchmark.md."""
import datetime
import platform
import subprocess
import sys

PEERS = ["bsdiff", "xdelta3", "zstd"]


def mib(kib):
    return f"{kib / 1024:.1f}"


def main(tsv, md):
    rows, missing = {}, []
    order = []
    for line in open(tsv):
        f = line.rstrip("\n").split("\t")
        if len(f) == 2 and f[1] == "MISSING":
            missing.append(f[0])
            continue
        name, tool, osize, nsize, psize, mk, ap, rss, ok, mk_rss = f
        if name not in rows:
            rows[name] = {}
            order.append(name)
        rows[name][tool] = dict(osize=int(osize), nsize=int(nsize), psize=int(psize),
                                mk=float(mk), ap=float(ap), rss=int(rss), ok=ok == "yes",
                                mk_rss=int(mk_rss))
    out = []
    cpu = subprocess.run(["sh", "-c", "grep -m1 'model name' /proc/cpuinfo | cut -d: -f2"],
                         capture_output=True, text=True).stdout.strip()
    out.append("# Delta codec benchmark\n")
    out.append(f"Written by `bench/run.sh` on {datetime.date.today()} ({platform.machine()}, {cpu}). "
               "Pairs are two versions of Debian packages (see bench/run.sh); every tool ran in the "
               "same run on the same files. Patch size in bytes; *vs best peer* divides by the "
               "smallest patch of bsdiff, xdelta3 -9 and zstd -19 --patch-from. Build time is one "
               "run; apply time is the best of several runs, wall clock, files in the page cache, "
               "including reading the inputs and writing the output. Peak memory is the maximum "
               "resident set size (`/usr/bin/time -v`). Every output was compared with the new "
               "file. velmora-delta's build runs its four matcher settings on four threads, so its "
               "build time is wall clock with four cores busy. The machine was shared with other work, so times vary by some 20% from run "
               "to run.\n")
    out.append("| pair | old / new bytes | tool | patch bytes | vs best peer | build s | "
               "build peak MiB | apply s | apply peak MiB | exact |")
    out.append("|---|---|---|---:|---:|---:|---:|---:|---:|---|")
    goals = []
    for name in order:
        r = rows[name]
        peers = [r[t] for t in PEERS if t in r]
        best = min(p["psize"] for p in peers) if peers else None
        fastest = min(p["ap"] for p in peers) if peers else None
        first = True
        for tool in PEERS + ["velmora"]:
            if tool not in r:
                continue
            x = r[tool]
            ratio = f"{x['psize'] / best:.3f}" if best else "-"
            label = f"{name}" if first else ""
            sizes = f"{x['osize']} / {x['nsize']}" if first else ""
            first = False
            t = "**velmora-delta**" if tool == "velmora" else tool
            out.append(f"| {label} | {sizes} | {t} | {x['psize']} | {ratio} | {x['mk']:.2f} | "
                       f"{mib(x['mk_rss'])} | {x['ap']:.3f} | {mib(x['rss'])} | "
                       f"{'yes' if x['ok'] else 'NO'} |")
        if "velmora" in r and best:
            v = r["velmora"]
            extra = v["rss"] / 1024 - (v["osize"] + v["nsize"]) / 2**20
            goals.append((name, v["psize"] / best, v["ap"] / fastest, extra, v["ok"]))
    if missing:
        out.append("")
        for m in missing:
            out.append(f"- {m}: a version is no longer in the registry; the pair was skipped.")
    out.append("\n## Goals\n")
    out.append("Targets: patch at most 0.9 times the smallest peer's; apply at least as fast as the "
               "fastest peer's; apply memory within old + new + a constant.\n")
    out.append("| pair | size vs best peer | apply time vs fastest peer | apply memory beyond old + new (MiB) |")
    out.append("|---|---:|---:|---:|")
    for name, sr, tr, extra, ok in goals:
        mark_s = "met" if sr <= 0.9 else "not met"
        mark_t = "met" if tr <= 1.0 else "not met"
        out.append(f"| {name} | {sr:.3f} ({mark_s}) | {tr:.2f} ({mark_t}) | {extra:.1f} |")
    open(md, "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
