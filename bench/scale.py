#!/usr/bin/env python3
"""Every command the scale goals name, beside its floor from the same run.

    bench/scale.py [--binary path/to/dovrel] [--runs 9] [SIZES...]
                                                  default sizes: 10000 100000

On the deterministic stores of bench/recall.sh (build/bench/store-N, made
by bench/gen_store.py when missing), times each command from process start
to exit and as its own CPU time (user + system, which a busy shared machine
disturbs less), medians of --runs after 2 warm-ups, and its peak resident
memory (the largest of the runs). Floors, same run:

  brief                 sqlite3: SELECT COUNT(*) of the live memories
  review, map           sqlite3: reading the live rows' shown columns
  review --duplicates   the same floor
  import (fresh store)  sqlite3: .read of the store's .dump into an empty file
  get                   sqlite3: selecting the row
  mcp start             spawn to the answer of initialize (goal: under 5 ms),
                        beside /bin/true's spawn to exit, both spawned
                        with posix_spawn and taken in turn

The machine is shared and noisy: the ratios to the same run's floors are
what count. Not a test: nothing here passes or fails.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROJECT = "benchapp"

LIVE_ROWS = ("SELECT id, scope, mem_type, title, pinned, use_count, confidence, created_at, "
             "updated_at, verified_at, review_on FROM memories WHERE project='benchapp' AND "
             "superseded_by IS NULL ORDER BY id")
LIVE_COUNT = "SELECT COUNT(*) FROM memories WHERE project='benchapp' AND superseded_by IS NULL"


def timed(argv, env=None, setup=None):
    """Wall time and CPU time (user + system) in ms, and peak RSS in KiB, of
    one run of argv."""
    if setup:
        setup()
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    ms = (time.perf_counter() - start) * 1000
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv), err.decode()[-2000:]))
    return ms, (usage.ru_utime + usage.ru_stime) * 1000, usage.ru_maxrss


def median_run(argv, runs, env=None, setup=None, warm=2):
    for _ in range(warm):
        timed(argv, env, setup)
    results = [timed(argv, env, setup) for _ in range(runs)]
    return (statistics.median(r[0] for r in results), statistics.median(r[1] for r in results),
            max(r[2] for r in results))


def spawn_ms(argv, env, line=None):
    """Spawn (posix_spawn, as bench/startup.py does: Popen's own set-up
    costs more than a small program runs) to the first line of output
    when `line` is sent on standard input, or to the exit without it, in
    ms."""
    r_in, w_in = os.pipe()
    r_out, w_out = os.pipe()
    actions = [(os.POSIX_SPAWN_DUP2, r_in, 0), (os.POSIX_SPAWN_DUP2, w_out, 1),
               (os.POSIX_SPAWN_CLOSE, w_in), (os.POSIX_SPAWN_CLOSE, r_out)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    os.close(r_in)
    os.close(w_out)
    if line is None:
        os.waitpid(pid, 0)
        ms = (time.perf_counter() - start) * 1000
    else:
        os.write(w_in, line)
        got = b""
        while not got.endswith(b"\n"):
            chunk = os.read(r_out, 65536)
            if not chunk:
                sys.exit("no answer to initialize from " + " ".join(argv))
            got += chunk
        ms = (time.perf_counter() - start) * 1000
    os.close(w_in)
    os.close(r_out)
    if line is not None:
        os.waitpid(pid, 0)
    return ms


def mcp_start(binary, env, runs):
    """Spawn to the initialize answer, and /bin/true's spawn to exit, in ms
    (medians, taken in turn)."""
    line = (json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                        "params": {"protocolVersion": "2025-06-18"}}) + "\n").encode()
    server, floor = [], []
    for i in range(runs + 2):
        a = spawn_ms([binary, "mcp"], env, line)
        b = spawn_ms(["/bin/true"], env)
        if i >= 2:
            server.append(a)
            floor.append(b)
    return statistics.median(server), statistics.median(floor)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", default=os.environ.get("DOVREL"))
    p.add_argument("--runs", type=int, default=9)
    p.add_argument("sizes", nargs="*", type=int, default=[10000, 100000])
    a = p.parse_args()
    if not a.binary:
        subprocess.run([os.path.join(ROOT, "scripts", "setup"), os.path.join(ROOT, "build", "release"),
                        "-DCMAKE_BUILD_TYPE=Release"], env=dict(os.environ, DOVREL_TARGETS="dovrel"),
                       check=True)
        a.binary = os.path.join(ROOT, "build", "release", "dovrel")
    work = os.path.join(ROOT, "build", "bench")
    base_env = dict(os.environ, TZ="UTC", HOME=os.path.join(work, "home"),
                    CLAUDE_CONFIG_DIR=os.path.join(work, "claude"), KESTRIN_PROJECT=PROJECT)
    os.makedirs(base_env["HOME"], exist_ok=True)
    print("ms: wall | cpu (user+system), medians; peak: the largest resident set, MiB")
    print("%-7s %-20s %19s %8s %19s %13s" % ("size", "command", "ms", "peakMiB", "floor_ms",
                                             "ratio"))
    for n in a.sizes:
        src = os.path.join(work, "store-%d" % n, "kestrin")
        if not os.path.exists(os.path.join(src, "kestrin.db")):
            subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_store.py"), str(n), src],
                           env=dict(base_env, DOVREL=a.binary), check=True)
        db = os.path.join(src, "kestrin.db")
        env = dict(base_env, KESTRIN_HOME=src, KESTRIN_DB=db)
        # Open once first, so that anything the build adds to an older file
        # (an index) is in place before the timing.
        subprocess.run([a.binary, "stats"], env=env, check=True, stdout=subprocess.DEVNULL)

        def row(name, measured, floor):
            wall, cpu, kib = measured
            print("%-7d %-20s %9.2f|%9.2f %8.1f %9.2f|%9.2f %6.2f|%6.2f" % (
                n, name, wall, cpu, kib / 1024, floor[0], floor[1], wall / floor[0], cpu / floor[1]))

        count_floor = median_run(["sqlite3", db, LIVE_COUNT], a.runs)
        rows_floor = median_run(["sqlite3", db, LIVE_ROWS], a.runs)
        get_floor = median_run(["sqlite3", db, "SELECT * FROM memories WHERE id=4242"], a.runs)
        for name, argv, floor in (("brief --no-cursor", ["brief", "--no-cursor"], count_floor),
                                  ("review", ["review"], rows_floor),
                                  ("review --duplicates", ["review", "--duplicates"], rows_floor),
                                  ("map", ["map"], rows_floor),
                                  ("get", ["get", "4242"], get_floor)):
            row(name, median_run([a.binary, *argv], a.runs, env), floor)

        scratch = tempfile.mkdtemp(dir=work)
        try:
            dump_sql = os.path.join(scratch, "dump.sql")
            with open(dump_sql, "w") as f:
                subprocess.run(["sqlite3", db, ".dump"], stdout=f, check=True)
            export = os.path.join(scratch, "export.json")
            subprocess.run([a.binary, "export", "--out", export, "--allow-outside",
                            "--allow-tracked"], env=env,
                           check=True, stdout=subprocess.DEVNULL)
            fresh = os.path.join(scratch, "fresh")

            def clear():
                shutil.rmtree(fresh, ignore_errors=True)
                os.makedirs(fresh)

            floor_db = os.path.join(fresh, "floor.db")
            read_floor = median_run(["sqlite3", floor_db, ".read " + dump_sql], 3, setup=clear,
                                    warm=1)
            imp_env = dict(base_env, KESTRIN_HOME=fresh, KESTRIN_DB=os.path.join(fresh, "kestrin.db"))
            row("import (fresh)", median_run([a.binary, "import", export], 3, imp_env, setup=clear,
                                             warm=1), read_floor)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

        start_ms, true_ms = mcp_start(a.binary, env, max(a.runs, 25))
        print("%-7d %-20s %9.2f (wall, spawn to the initialize answer; /bin/true %.2f)" % (
            n, "mcp start", start_ms, true_ms))


if __name__ == "__main__":
    main()
