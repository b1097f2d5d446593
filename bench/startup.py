#!/usr/bin/env python3
"""Start-up benchmark: what starting `dovrel` costs, each command beside its floor.

Every prompt runs `dovrel hook-recall`, every session `dovrel brief`, and an
agent runs the command line many times a session, so the fixed cost of
starting the program is paid more often than anything else it does. Three
pairs, each timed pair by pair in one run (A, B, A, B, ... so that a drift
in the machine's speed moves both sides alike):

  version   `dovrel version`                      vs  /bin/true
  hook      `dovrel hook-recall`, 10-character     vs  /bin/true, same input
            prompt (the clock line: start, open
            the store, one meta row written)
  get       `dovrel get 1` on the 10,000-memory    vs  the sqlite3 shell reading
            bench store                                the same row

and, as a second floor for the hook, the sqlite3 shell doing the hook's own
SQL on the same store: reading the last prompt's time and writing the new
one, without waiting for the disk, as the hook does.

Each run is one whole process, timed from spawn to exit (posix_spawn, then
waitpid), output sent to /dev/null. Prints the medians in ms, the median of
the per-pair ratios A/B, and the goal. Not a test: nothing passes or fails.

  bench/startup.py [--binary path/to/dovrel] [--runs 200]

Without --binary, builds and uses the release build (build/release), as the
other benchmarks do; the store is build/bench/store-10000 (made by
bench/gen_store.py when missing).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "bench")


def release_binary():
    env = dict(os.environ, DOVREL_TARGETS="dovrel")
    build = os.path.join(ROOT, "build", "release")
    subprocess.run([os.path.join(ROOT, "scripts", "setup"), build, "-DCMAKE_BUILD_TYPE=Release"],
                   env=env, check=True)
    return os.path.join(build, "dovrel")


def bench_env(binary, home):
    env = dict(os.environ, TZ="UTC", HOME=os.path.join(WORK, "home"),
               CLAUDE_CONFIG_DIR=os.path.join(WORK, "claude"), KESTRIN_HOME=home,
               KESTRIN_PROJECT="benchapp", DOVREL=binary)
    for name in ("KESTRIN_DB", "KESTRIN_GLOBAL_DB", "KESTRIN_PROJECT_ROOT"):
        env.pop(name, None)
    os.makedirs(env["HOME"], exist_ok=True)
    os.makedirs(env["CLAUDE_CONFIG_DIR"], exist_ok=True)
    if not os.path.exists(os.path.join(home, "kestrin.db")):
        print("bench: generating 10000 memories", file=sys.stderr)
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_store.py"), "10000",
                        home], env=env, check=True)
    return env


def spawn_ms(argv, env, stdin_path):
    """One whole process, from spawn to exit, in ms; fails on a non-zero exit."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(argv)} exited with status {status}")
    return elapsed


def pair(a, b, env, stdin_path, runs, warmup=10):
    """Medians of A and B and the median of the per-pair ratios A/B."""
    for _ in range(warmup):
        spawn_ms(a, env, stdin_path)
        spawn_ms(b, env, stdin_path)
    times_a, times_b, ratios = [], [], []
    for _ in range(runs):
        ta = spawn_ms(a, env, stdin_path)
        tb = spawn_ms(b, env, stdin_path)
        times_a.append(ta)
        times_b.append(tb)
        ratios.append(ta / tb)
    return statistics.median(times_a), statistics.median(times_b), statistics.median(ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", help="the dovrel to measure (default: the release build)")
    parser.add_argument("--runs", type=int, default=200, help="timed pairs per line")
    args = parser.parse_args()

    binary = os.path.abspath(args.binary) if args.binary else release_binary()
    home = os.path.join(WORK, "store-10000", "kestrin")
    env = bench_env(binary, home)
    db = os.path.join(home, "kestrin.db")
    true = "/bin/true"
    sqlite3 = subprocess.run(["sh", "-c", "command -v sqlite3"], capture_output=True,
                             text=True, check=True).stdout.strip()
    prompt = os.path.join(WORK, "payload-short.json")
    with open(prompt, "w") as f:
        f.write('{"prompt": "fix it now"}\n')

    lines = [
        ("version", [binary, "version"], "/bin/true", [true], os.devnull, 1.5),
        ("hook-recall (clock only)", [binary, "hook-recall"], "/bin/true", [true], prompt, 1.5),
        ("hook-recall (clock only)", [binary, "hook-recall"], "sqlite3 shell, same SQL",
         [sqlite3, db, "PRAGMA synchronous=NORMAL; SELECT v FROM meta WHERE k='last_prompt_at';"
          " INSERT OR REPLACE INTO meta(k,v) VALUES('last_prompt_at', unixepoch());"],
         prompt, None),
        ("get 1 (10,000 memories)", [binary, "get", "1"], "sqlite3 shell, same row",
         [sqlite3, db, "SELECT * FROM memories WHERE id=1"], os.devnull, 1.3),
    ]
    print(f"{args.runs} pairs each, medians; the ratio is the median of the per-pair ratios")
    print(f"{'dovrel':<26} {'ms':>7}   {'floor':<24} {'ms':>7} {'ratio':>6} {'goal':>6}")
    for name, a, floor_name, b, stdin_path, goal in lines:
        ms_a, ms_b, ratio = pair(a, b, env, stdin_path, args.runs)
        goal_text = f"< {goal}" if goal else "-"
        print(f"{name:<26} {ms_a:7.2f}   {floor_name:<24} {ms_b:7.2f} {ratio:6.2f} {goal_text:>6}")


if __name__ == "__main__":
    sys.exit(main())
