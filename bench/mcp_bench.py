#!/usr/bin/env python3
"""Tool-call latency of `dovrel mcp`, over stdio and over Streamable HTTP.

Uses the 10,000-memory bench store of bench/gen_store.py (build/bench/
store-10000, made when missing, shared with bench/recall.sh) and measures:

  stdio: one client, 1,000 sequential kestrin_get and 1,000 sequential
         kestrin_recall calls, each timed from request written to answer read
         (and first 1,000 kestrin_version calls, which open no store: the
         server's own share of a call);
  http:  4 concurrent clients sharing the same 1,000 + 1,000 calls.

Prints the median and 95th percentile per call and the calls per second,
and beside each median its floor from the same run, with the ratio:

  kestrin_version: the same request line echoed back by `cat` over the same
                   kind of pipes (the cheapest a stdio round trip can be);
  kestrin_get, kestrin_recall: the call's bare SQL run in-process by Python's
                   sqlite3 module, a fresh connection per call as the server
                   opens one per call (the row by id; the FTS5 MATCH with
                   bm25 for the query's words), by as many threads as the
                   transport has clients.

Not a test: nothing here passes or fails.

  bench/mcp_bench.py [--binary path/to/dovrel] [--memories 10000]
                     [--calls 1000] [--clients 4] [--home DIR] [--writes]

With --writes, on a copy of the store, one stdio client times instead: a
narrow recall ("kestrelfix", 12 matches), a get, and remembers of new
seven-word titles into the store's biggest scope and into an empty one,
each beside kestrin_version over the same client as the floor; the
remembers also beside the bare write they make: the same rows (every
column as remember fills it, a SHA-256 identity, the full-text row)
inserted and committed by Python's sqlite3 into a second copy of the
store on a connection kept open, WAL and synchronous FULL, in blocks of
20 taken in turn with the remembers. Over stdio a call is timed from the
request's first byte written to the answer's last byte read: the client
encodes the request before and decodes the answer after, as the bare
writer computes its row's identity before its clock starts.

Without --binary, builds and uses the release build (build/release), as
bench/recall.sh does.
"""
import argparse
import hashlib
import http.client
import json
import os
import random
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Recall queries: words of the generated memories, from the broad "deploy"
# (in about 30% of them) and "kestrelfix" (in 12) to single subjects.
QUERIES = ["deploy", "kestrelfix", "postgres", "redis timeout", "billing service",
           "auth gateway", "staging cluster", "idempotency keys", "read replica",
           "TLS certificate", "feature flags", "rate limiter", "nightly backups",
           "webhook", "terraform", "connection pool", "UTC timestamps", "runbook"]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def report(label, latencies, wall, floor):
    ms = [x * 1000 for x in latencies]
    median = statistics.median(ms)
    print(f"{label:<26} {len(ms):>5} calls  median {median:6.2f} ms"
          f"  p95 {percentile(ms, 0.95):6.2f} ms  {len(ms) / wall:7.0f} calls/s"
          f"  floor {floor:6.2f} ms  ratio {median / floor:5.2f}")


def echo_floor(request_line, calls):
    """Median ms of one line's round trip through `cat`."""
    proc = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    latencies = []
    for _ in range(calls):
        t0 = time.perf_counter()
        proc.stdin.write(request_line)
        proc.stdin.flush()
        proc.stdout.readline()
        latencies.append(time.perf_counter() - t0)
    proc.stdin.close()
    proc.wait(timeout=30)
    return statistics.median(latencies) * 1000


def bare_sql(tool, arguments):
    """The SQL a call runs at the least, with its parameters."""
    if tool == "kestrin_get":
        return "SELECT * FROM memories WHERE id=?", (int(arguments["args"]),)
    words = " AND ".join(f'"{w}"*' for w in arguments["args"].split())
    return ("SELECT rowid, bm25(mem_fts, 8.0, 1.0) FROM mem_fts WHERE mem_fts MATCH ?",
            (words,))


def sql_floor(db, batch, clients):
    """Median ms of the calls' bare SQL, a fresh connection each, on `clients` threads."""
    latencies = []

    def worker(share):
        for tool, arguments in share:
            sql, params = bare_sql(tool, arguments)
            t0 = time.perf_counter()
            conn = sqlite3.connect(db)
            conn.execute(sql, params).fetchall()
            conn.close()
            latencies.append(time.perf_counter() - t0)

    threads = [threading.Thread(target=worker, args=(batch[i::clients],)) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return statistics.median(latencies) * 1000


def tool_call(request_id, name, arguments):
    return {"jsonrpc": "2.0", "id": request_id, "method": "tools/call",
            "params": {"name": name, "arguments": arguments}}


class StdioClient:
    """One `dovrel mcp` child spoken to over its standard input and output."""

    def __init__(self, binary, env):
        self.proc = subprocess.Popen([binary, "mcp"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=env)
        self.next_id = 0
        self.call("initialize", {"protocolVersion": "2025-06-18"})

    def line(self, method, params):
        """The request as the bytes sent, numbered in turn."""
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params}
        return (json.dumps(message) + "\n").encode()

    def send_line(self, line):
        self.proc.stdin.write(line)
        # Buffered both ways: an unbuffered reader takes an answer a byte
        # (a system call) at a time, which cost more than most calls.
        self.proc.stdin.flush()

    def receive_line(self):
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the server closed its output")
        return line

    def call(self, method, params):
        self.send_line(self.line(method, params))
        return json.loads(self.receive_line())

    def timed_call(self, method, params):
        """The answer, and the seconds from the request's first byte sent to
        the answer's last byte read: encoding the request and decoding the
        answer are the client's own work, left out as the bare writer's
        hashing is."""
        line = self.line(method, params)
        t0 = time.perf_counter()
        self.send_line(line)
        answer = self.receive_line()
        seconds = time.perf_counter() - t0
        return json.loads(answer), seconds

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def bench_store(binary, memories, home):
    """The environment to run the server in, and the store's memory count."""
    work = os.path.join(ROOT, "build", "bench")
    home = home or os.path.join(work, f"store-{memories}", "kestrin")
    env = dict(os.environ, TZ="UTC", HOME=os.path.join(work, "home"),
               CLAUDE_CONFIG_DIR=os.path.join(work, "claude"), KESTRIN_HOME=home,
               KESTRIN_PROJECT="benchapp", DOVREL=binary)
    for name in ("KESTRIN_DB", "KESTRIN_GLOBAL_DB", "KESTRIN_PROJECT_ROOT"):
        env.pop(name, None)
    os.makedirs(env["HOME"], exist_ok=True)
    os.makedirs(env["CLAUDE_CONFIG_DIR"], exist_ok=True)
    if not os.path.exists(os.path.join(home, "kestrin.db")):
        print(f"bench: generating {memories} memories", file=sys.stderr)
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_store.py"),
                        str(memories), home], env=env, check=True)
    with sqlite3.connect(os.path.join(home, "kestrin.db")) as conn:
        count = conn.execute("SELECT COUNT(*) FROM memories").fetchone()[0]
    print(f"store: {count} memories in {home}")
    return env, count


def release_binary():
    env = dict(os.environ, DOVREL_TARGETS="dovrel")
    build = os.path.join(ROOT, "build", "release")
    subprocess.run([os.path.join(ROOT, "scripts", "setup"), build, "-DCMAKE_BUILD_TYPE=Release"],
                   env=env, check=True)
    return os.path.join(build, "dovrel")


def workload(rng, calls, memories):
    gets = [("kestrin_get", {"args": str(rng.randint(1, memories))}) for _ in range(calls)]
    recalls = [("kestrin_recall", {"args": rng.choice(QUERIES), "json": True})
               for _ in range(calls)]
    return gets, recalls


# Words of the generated memories' titles, so that a new title shares words
# with stored ones and the near-duplicate check has candidates to weigh.
TITLE_WORDS = ["deploy", "staging", "cluster", "postgres", "redis", "timeout", "billing",
               "service", "auth", "gateway", "keys", "replica", "certificate", "flags",
               "limiter", "backups", "webhook", "terraform", "pool", "timestamps", "runbook",
               "cache", "retry", "queue", "migration", "index", "token", "rotation", "build"]


def rare_words(count):
    """`count` made-up words, the same every run: the rarer part of a title."""
    rng = random.Random(11)
    syllables = ["ka", "lo", "mi", "re", "tu", "sa", "ne", "po", "vi", "da", "ke", "ru", "zo", "fi"]
    words = set()
    while len(words) < count:
        words.add("".join(rng.choice(syllables) for _ in range(rng.randint(3, 4))))
    return sorted(words)


RARE_WORDS = rare_words(3000)


def remembers(rng, calls, scope, tag):
    """`calls` remember calls of distinct seven-word titles into `scope`: two
    common words, four rare ones and a tag, so that no two share the four
    words that would make one a near-duplicate of the other (a refusal
    would write nothing, and paired_remembers stops at one)."""
    batch = []
    for i in range(calls):
        words = rng.sample(TITLE_WORDS, 2) + rng.sample(RARE_WORDS, 4) + [f"{tag}{i}"]
        batch.append(("kestrin_remember", {"args": [" ".join(words)], "scope": scope,
                                           "body": "measured by bench/mcp_bench.py"}))
    return batch


def biggest_scope(db):
    with sqlite3.connect(db) as conn:
        return conn.execute("SELECT scope, COUNT(*) FROM memories WHERE superseded_by IS NULL "
                            "GROUP BY scope ORDER BY 2 DESC LIMIT 1").fetchone()


def bench_writes(binary, env, calls):
    """Remember into the store's biggest scope and into an empty one, a narrow
    recall and a get, beside kestrin_version from the same client: on a copy
    of the store, which the remembers change. Each remember is paired with
    the same row written bare into a second copy (see BareWriter), in blocks
    of REMEMBER_BLOCK taken in turn, so that a drift of the machine's speed
    falls on both alike."""
    source = env["KESTRIN_HOME"]
    copy, twin = source + ".bench-copy", source + ".bench-twin"
    for path in (copy, twin):
        shutil.rmtree(path, ignore_errors=True)
        shutil.copytree(source, path)
    try:
        env = dict(env, KESTRIN_HOME=copy)
        scope, size = biggest_scope(os.path.join(copy, "kestrin.db"))
        rng = random.Random(7)
        version = [("kestrin_version", {})] * calls
        client = StdioClient(binary, env)
        bare = BareWriter(os.path.join(twin, "kestrin.db"))
        medians = stdio_medians(client, [
            ("kestrin_version", version),
            ("kestrin_recall narrow", [("kestrin_recall", {"args": "kestrelfix"})] * calls),
            ("kestrin_get", [("kestrin_get", {"args": str(rng.randint(1, 1000))})
                             for _ in range(calls)]),
        ])
        floors = {}
        for name, batch in [
                (f"kestrin_remember into {scope} ({size})", remembers(rng, calls, scope, "b")),
                ("kestrin_remember into an empty scope", remembers(rng, calls, "bench-empty", "e"))]:
            mine, theirs = paired_remembers(client, bare, batch)
            medians[name] = (statistics.median(mine) * 1000, len(mine))
            floors[name] = statistics.median(theirs) * 1000
        medians.update(stdio_medians(client, [("kestrin_version again", version)]))
        client.close()
        bare.close()
    finally:
        for path in (copy, twin):
            shutil.rmtree(path, ignore_errors=True)
    floor = min(medians["kestrin_version"][0], medians["kestrin_version again"][0])
    for name, (median, n) in medians.items():
        line = (f"stdio   {name:<44} {n:>5} calls  median {median:6.3f} ms"
                f"  floor (kestrin_version) {floor:6.3f} ms  ratio {median / floor:5.2f}")
        if name in floors:
            line += f"  | bare insert {floors[name]:6.3f} ms  ratio {median / floors[name]:5.2f}"
        print(line)


def stdio_medians(client, calls):
    """Median ms per batch over `client`; refusals count as answers."""
    medians = {}
    for name, batch in calls:
        latencies = []
        for tool, arguments in batch:
            _, seconds = client.timed_call("tools/call", {"name": tool, "arguments": arguments})
            latencies.append(seconds)
        medians[name] = (statistics.median(latencies) * 1000, len(latencies))
    return medians


REMEMBER_BLOCK = 20


def paired_remembers(client, bare, batch):
    """Seconds of each remember of `batch` over `client`, and of the same
    rows written by `bare`, in alternating blocks."""
    mine, theirs = [], []
    for start in range(0, len(batch), REMEMBER_BLOCK):
        block = batch[start:start + REMEMBER_BLOCK]
        for tool, arguments in block:
            answer, seconds = client.timed_call("tools/call", {"name": tool, "arguments": arguments})
            # A refused remember writes nothing: its time is not a write's.
            if answer["result"]["isError"]:
                raise RuntimeError(answer["result"]["content"][0]["text"])
            mine.append(seconds)
        for _, arguments in block:
            theirs.append(bare.write(arguments["scope"], arguments["args"][0], arguments["body"]))
    return mine, theirs


def norm_title(title):
    """The program's normalised title, for the ASCII titles of this script."""
    return " ".join(re.sub(r"[^a-z0-9]+", " ", title.lower()).split())


class BareWriter:
    """The write a remember makes, bare: the row as remember fills it (every
    column, the SHA-256 identity of project, scope and normalised title) and
    its full-text row, inserted and committed in this process on a
    connection kept open (as the server keeps its own), with the store's
    durability (WAL, synchronous FULL)."""

    def __init__(self, db):
        self.conn = sqlite3.connect(db, isolation_level=None)
        self.conn.execute("PRAGMA synchronous=FULL")

    def write(self, scope, title, body):
        identity = hashlib.sha256(f"benchapp\0{scope}\0{norm_title(title)}".encode()).hexdigest()
        now = int(time.time())
        t0 = time.perf_counter()
        self.conn.execute("BEGIN IMMEDIATE")
        cur = self.conn.execute(
            "INSERT INTO memories(id,project,scope,mem_type,title,body,source,importance,pinned,"
            "use_count,last_used,confidence,source_date,happened_on,snooze_until,review_on,"
            "verified_at,source_commit,trust,valid_from,valid_to,hash,created_at,updated_at) "
            "VALUES(NULL,'benchapp',?,'note',?,?,'session',3,0,0,NULL,'reported','','',NULL,NULL,"
            "NULL,'','stated','','',?,?,?)",
            (scope, title, body, identity, now, now))
        self.conn.execute("INSERT INTO mem_fts(rowid, title, body) VALUES(?, ?, ?)",
                          (cur.lastrowid, title, body))
        self.conn.execute("COMMIT")
        return time.perf_counter() - t0

    def close(self):
        self.conn.close()


def bench_stdio(binary, env, calls):
    client = StdioClient(binary, env)
    db = os.path.join(env["KESTRIN_HOME"], "kestrin.db")
    for name, batch in calls:
        if name == "kestrin_version":
            line = (json.dumps(tool_call(1, name, {})) + "\n").encode()
            floor = echo_floor(line, len(batch))
        else:
            floor = sql_floor(db, batch, 1)
        latencies = []
        started = time.perf_counter()
        for tool, arguments in batch:
            answer, seconds = client.timed_call("tools/call", {"name": tool, "arguments": arguments})
            latencies.append(seconds)
            if answer["result"]["isError"]:
                raise RuntimeError(answer["result"]["content"][0]["text"])
        report(f"stdio   {name}", latencies, time.perf_counter() - started, floor)
    client.close()


def start_http(binary, env):
    proc = subprocess.Popen([binary, "mcp", "--http", "127.0.0.1:0"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    line = proc.stderr.readline().decode()
    match = re.search(r"http://127\.0\.0\.1:(\d+)/mcp", line)
    if not match:
        proc.kill()
        raise RuntimeError(f"no start line: {line!r}")
    return proc, int(match.group(1))


def http_client(port, batch, latencies, errors):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)

    def post(message, headers):
        conn.request("POST", "/mcp", json.dumps(message), headers)
        response = conn.getresponse()
        return response, response.read()

    response, _ = post({"jsonrpc": "2.0", "id": 0, "method": "initialize"}, {})
    headers = {"Content-Type": "application/json", "MCP-Protocol-Version": "2025-06-18",
               "Mcp-Session-Id": response.getheader("Mcp-Session-Id")}
    for n, (tool, arguments) in enumerate(batch, 1):
        t0 = time.perf_counter()
        response, body = post(tool_call(n, tool, arguments), headers)
        latencies.append(time.perf_counter() - t0)
        if response.status != 200 or json.loads(body)["result"]["isError"]:
            errors.append(body[:300])
    conn.close()


def bench_http(binary, env, calls, clients):
    proc, port = start_http(binary, env)
    db = os.path.join(env["KESTRIN_HOME"], "kestrin.db")
    try:
        for name, batch in calls:
            floor = sql_floor(db, batch, clients)
            shares = [batch[i::clients] for i in range(clients)]
            latencies, errors = [], []
            threads = [threading.Thread(target=http_client, args=(port, share, latencies, errors))
                       for share in shares]
            started = time.perf_counter()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            if errors:
                raise RuntimeError(errors[0])
            report(f"http x{clients} {name}", latencies, time.perf_counter() - started, floor)
    finally:
        proc.terminate()
        proc.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", help="the dovrel to measure (default: the release build)")
    parser.add_argument("--memories", type=int, default=10000)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--home", help="another kestrin home (made by gen_store.py when empty)")
    parser.add_argument("--writes", action="store_true",
                        help="only the remember, narrow recall and get figures over stdio")
    args = parser.parse_args()

    binary = os.path.abspath(args.binary) if args.binary else release_binary()
    env, count = bench_store(binary, args.memories, args.home and os.path.abspath(args.home))
    if args.writes:
        bench_writes(binary, env, args.calls)
        return 0
    rng = random.Random(20260731)
    gets, recalls = workload(rng, args.calls, count)
    calls = [("kestrin_get", gets), ("kestrin_recall", recalls)]
    # The server's own share of a call: a tool that opens no store.
    baseline = [("kestrin_version", [("kestrin_version", {})] * args.calls)]
    bench_stdio(binary, env, baseline + calls)
    bench_http(binary, env, calls, args.clients)


if __name__ == "__main__":
    sys.exit(main())
