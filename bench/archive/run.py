#!/usr/bin/env python3
"""Archive finishing benchmark: our tar plus .zst against tar | zstd -1 -T1.

Generates a tree of mixed content (compressible text and random bytes, many
small files and a few large ones), then times in the same run

  ours:  nerith-edge build-from-local --local-dir TREE -o OUT.tar
         (the tree into a tar, the tar moved into place, compressed to .zst)
  peer:  tar -cf - TREE | zstd -1 -T1 -q -o OUT.zst

RUNS times (3 by default), the two taking turns at going first, and prints
the best wall time of each, their ratio and our peak memory (resident set),
for the full tree and for a quarter of it, so that memory can be seen not to
grow with the content.

  bench/archive/run.py [--binary PATH] [--size-mib 1024] [--work DIR] [--runs 3]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

WORDS = ("image layer chart artifact manifest content archive registry edge host "
         "cluster profile pack version metadata signature digest tarball zstd iso").split()


def text_block(rng, size):
    out = []
    n = 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(12)) + " %d\n" % rng.randrange(1 << 30)
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def write_file(path, size, rng, textual):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            chunk = min(left, 4 << 20)
            f.write(text_block(rng, chunk) if textual else os.urandom(chunk))
            left -= chunk


def generate(root, total):
    """About 20 % of the bytes in many small files, the rest in a few large ones;
    half of all bytes text, half random."""
    rng = random.Random(42)
    os.makedirs(root)
    small_budget = total // 5
    n = 0
    i = 0
    while n < small_budget:
        d = os.path.join(root, "small", "d%03d" % (i % 200))
        os.makedirs(d, exist_ok=True)
        size = rng.randrange(512, 32 << 10)
        write_file(os.path.join(d, "f%06d" % i), size, rng, i % 2 == 0)
        n += size
        i += 1
    large = (total - n) // 4
    os.makedirs(os.path.join(root, "images"), exist_ok=True)
    for k in range(4):
        write_file(os.path.join(root, "images", "big-%d.tar" % k), large, rng, k % 2 == 0)
    return i + 4


def timed(argv, shell=False):
    t0 = time.monotonic()
    p = subprocess.Popen(argv, shell=shell, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    dt = time.monotonic() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % (argv if not shell else argv))
    return dt, usage.ru_maxrss  # KiB


def bench(binary, tree, out_dir, runs):
    ours_t, peer_t, rss = [], [], 0
    ours_out = os.path.join(out_dir, "ours.tar")
    peer_out = os.path.join(out_dir, "peer.zst")
    def ours():
        nonlocal rss
        dt, kib = timed([binary, "build-from-local", "--local-dir", tree, "-o", ours_out])
        ours_t.append(dt)
        rss = max(rss, kib)

    def peer():
        dt, _ = timed("tar -cf - -C '%s' . | zstd -1 -T1 -q -o '%s'" % (tree, peer_out), shell=True)
        peer_t.append(dt)

    for r in range(runs):
        for p in (ours_out, os.path.join(out_dir, "ours.zst"), peer_out):
            if os.path.exists(p):
                os.remove(p)
        for step in ((ours, peer) if r % 2 == 0 else (peer, ours)):
            step()
    sizes = (os.path.getsize(os.path.join(out_dir, "ours.zst")), os.path.getsize(peer_out))
    return ours_t, peer_t, rss, sizes


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--binary", default=os.path.join(here, "..", "..", "build", "cmd", "nerith-edge-cli", "nerith-edge"))
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--work", default=None, help="scratch directory (default: a new one in the temp location)")
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    if not os.access(a.binary, os.X_OK):
        sys.exit("no nerith-edge binary at %s (build first or pass --binary)" % a.binary)
    for tool in ("tar", "zstd"):
        if not shutil.which(tool):
            sys.exit("%s not found" % tool)
    work = a.work or tempfile.mkdtemp(prefix="nerith-bench-archive-")
    try:
        load_start = os.getloadavg()
        print("%-8s %8s %6s %9s %9s %7s %10s %12s   %s" % ("tree", "MiB", "files", "ours s", "peer s", "ratio", "ours RSS",
                                                        "zst ours/peer", "all runs: ours | peer"))
        for label, mib in (("quarter", a.size_mib // 4), ("full", a.size_mib)):
            tree = os.path.join(work, "tree-" + label)
            files = generate(tree, mib << 20)
            out = os.path.join(work, "out-" + label)
            os.makedirs(out)
            # One untimed pass warms the page cache for both contenders.
            subprocess.run("tar -cf - -C '%s' . > /dev/null" % tree, shell=True, check=True)
            ours_t, peer_t, rss, sizes = bench(a.binary, tree, out, a.runs)
            ours, peer = min(ours_t), min(peer_t)
            print("%-8s %8d %6d %9.2f %9.2f %7.2f %7.1f MiB %12.3f   %s | %s" % (
                label, mib, files, ours, peer, ours / peer, rss / 1024.0, sizes[0] / sizes[1],
                " ".join("%.2f" % t for t in ours_t), " ".join("%.2f" % t for t in peer_t)))
            shutil.rmtree(tree)
            shutil.rmtree(out)
        print("ratio = our wall time / peer wall time (best of %d, interleaved); below 1.00 means faster" % a.runs)
        print("load average %s at the start, %s at the end" % (
            " ".join("%.2f" % x for x in load_start), " ".join("%.2f" % x for x in os.getloadavg())))
    finally:
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
