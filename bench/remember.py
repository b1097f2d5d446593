#!/usr/bin/env python3
"""`dovrel remember` with its near-duplicate check, at any store size.

    bench/remember.py [--binary path/to/dovrel] [--writes 1000] [SIZES...]
                                                  default sizes: 10000 100000

For each size, on a fresh copy of the deterministic store of bench/recall.sh
(build/bench/store-N, made by bench/gen_store.py when missing), times
`--writes` successive `dovrel remember` processes of new eight-word titles
built from the store's own vocabulary (so the duplicate check meets real
candidates) into its scopes, each from process start to exit. Beside them,
in the same run:

  allow-duplicate  the same writes with --allow-duplicate into another copy
                   of the same store (everything but the check);
  empty store      the same writes into a store that starts empty;
  sqlite3          the sqlite3 shell inserting one row into memories and
                   mem_fts in one transaction on a third copy (the bare write
                   with the same durability: WAL, synchronous FULL).

Prints, per series, the median of the first and of the last 100 writes
(flat means the two agree), the median over all, the ratios to the floors,
and the write-ahead log's size and the full-text index's segment count
after the series; each time both from start to exit (wall) and as the
process's own CPU time (user + system), which a busy shared machine
disturbs less. Not a test: nothing here passes or fails.
"""
import argparse
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import gen_store  # noqa: E402


def copy_store(src_home, dst_home):
    shutil.rmtree(dst_home, ignore_errors=True)
    os.makedirs(dst_home)
    subprocess.run(["sqlite3", os.path.join(src_home, "kestrin.db"),
                    ".backup '%s'" % os.path.join(dst_home, "kestrin.db")], check=True)


def titles(count, seed):
    # The store's own subjects, verbs and object words, so that the check
    # reads long lists from the index, but not enough of any stored title
    # to be refused: every write stores a memory, as in the floors.
    rng = random.Random(seed)
    for i in range(count):
        subject = rng.choice(gen_store.SUBJECTS).split()[-1]
        verb = rng.choice(gen_store.VERBS).split()[0]
        obj = rng.choice(gen_store.OBJECTS).split()[-1]
        yield (rng.choice(gen_store.SCOPES),
               "%s %s %s r%d t%d u%d v%d" % (subject, verb, obj, i, i, i, i))


def run(argv, env=None):
    """Wall and CPU (user + system) time of one process, in ms."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    wall = (time.perf_counter() - start) * 1000
    return wall, (usage.ru_utime + usage.ru_stime) * 1000, proc.returncode, err


def run_series(binary, home, writes, extra):
    # Named outright: a home in a linked git worktree would otherwise share
    # the main worktree's store.
    env = dict(os.environ, KESTRIN_HOME=home, KESTRIN_DB=os.path.join(home, "kestrin.db"),
               KESTRIN_PROJECT=gen_store.PROJECT)
    times = []
    for scope, title in titles(writes, 7):
        argv = [binary, "remember", "--scope", scope, "--type", "note", "--body",
                "written by the benchmark", *extra, title]
        wall, cpu, code, err = run(argv, env)
        times.append((wall, cpu))
        if code != 0:
            sys.exit("remember failed: %s" % err.decode())
    return times


def sqlite_series(db_path, writes):
    times = []
    for scope, title in titles(writes, 7):
        sql = ("PRAGMA synchronous=FULL; BEGIN IMMEDIATE; "
               "INSERT INTO memories(project,scope,mem_type,title,body,hash,created_at,updated_at) "
               "VALUES('benchapp','%s','note','%s','written by the benchmark',NULL,1,1); "
               "INSERT INTO mem_fts(rowid,title,body) VALUES(last_insert_rowid(),'%s',"
               "'written by the benchmark'); COMMIT;" % (scope, title, title))
        wall, cpu, code, err = run(["sqlite3", db_path, sql])
        if code != 0:
            sys.exit("sqlite3 failed: %s" % err.decode())
        times.append((wall, cpu))
    return times


def state(db_path):
    wal = db_path + "-wal"
    wal_kib = os.path.getsize(wal) // 1024 if os.path.exists(wal) else 0
    db = sqlite3.connect(db_path)
    # mem_fts_idx holds a row per leaf page of each segment of the index.
    segments = db.execute("SELECT count(DISTINCT segid) FROM mem_fts_idx").fetchone()[0]
    db.close()
    return wal_kib, segments


def summary(times):
    """Medians of wall and CPU time: first 100, last 100, all."""
    out = []
    for k in (0, 1):
        t = [x[k] for x in times]
        out.append((statistics.median(t[:100]), statistics.median(t[-100:]), statistics.median(t)))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", default=os.environ.get("DOVREL"))
    p.add_argument("--writes", type=int, default=1000)
    p.add_argument("sizes", nargs="*", type=int, default=[10000, 100000])
    a = p.parse_args()
    if not a.binary:
        subprocess.run([os.path.join(ROOT, "scripts", "setup"), os.path.join(ROOT, "build", "release"),
                        "-DCMAKE_BUILD_TYPE=Release"], env=dict(os.environ, DOVREL_TARGETS="dovrel"),
                       check=True)
        a.binary = os.path.join(ROOT, "build", "release", "dovrel")
    work = os.path.join(ROOT, "build", "bench")
    os.environ.update(TZ="UTC", HOME=os.path.join(work, "home"),
                      CLAUDE_CONFIG_DIR=os.path.join(work, "claude"))
    os.makedirs(os.environ["HOME"], exist_ok=True)
    print("times in ms, wall | cpu (user+system); first/last: medians of the first and last 100")
    print("%-7s %-16s %17s %17s %17s %11s %11s %7s %5s" % (
        "size", "series", "first", "last", "median", "/allow", "/empty", "wal_KiB", "segs"))
    for n in a.sizes:
        src = os.path.join(work, "store-%d" % n, "kestrin")
        if not os.path.exists(os.path.join(src, "kestrin.db")):
            subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_store.py"), str(n), src],
                           env=dict(os.environ, DOVREL=a.binary), check=True)
        results = {}
        for name, extra, empty in (("checked", [], False), ("allow-duplicate", ["--allow-duplicate"], False),
                                   ("empty store", [], True)):
            home = os.path.join(work, "remember-%d-%s" % (n, name.replace(" ", "-")), "kestrin")
            if empty:
                shutil.rmtree(home, ignore_errors=True)
                os.makedirs(home)
            else:
                copy_store(src, home)
            times = run_series(a.binary, home, a.writes, extra)
            results[name] = (summary(times), state(os.path.join(home, "kestrin.db")))
        home = os.path.join(work, "remember-%d-sqlite3" % n, "kestrin")
        copy_store(src, home)
        db_path = os.path.join(home, "kestrin.db")
        results["sqlite3"] = (summary(sqlite_series(db_path, a.writes)), state(db_path))
        allow = results["allow-duplicate"][0]
        empty = results["empty store"][0]
        for name, (sums, (wal, idx)) in results.items():
            (wh, wt, wm), (ch, ct, cm) = sums
            print("%-7d %-16s %8.2f|%8.2f %8.2f|%8.2f %8.2f|%8.2f %5.2f|%5.2f %5.2f|%5.2f %7d %5d" % (
                n, name, wh, ch, wt, ct, wm, cm, wm / allow[0][2], cm / allow[1][2],
                wm / empty[0][2], cm / empty[1][2], wal, idx))


if __name__ == "__main__":
    main()
