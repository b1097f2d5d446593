#!/usr/bin/env python3
"""Tool-call latency of `dovrel mcp`, over stdio and over Streamable HTTP.

Fills a store with 10,000 memories (through the server's own remember tool,
so the rows are exactly what `dovrel remember` writes), then measures:

  stdio: one client, 1,000 sequential kestrin_get and 1,000 sequential
         kestrin_recall calls, each timed from request written to answer read
         (and first 1,000 kestrin_version calls, which open no store: the
         server's own share of a call);
  http:  4 concurrent clients sharing the same 1,000 + 1,000 calls.

Prints the median and 95th percentile per call and the calls per second.
Not a test: nothing here passes or fails.

  bench/mcp_bench.py [--binary build/normal/dovrel] [--memories 10000]
                     [--calls 1000] [--clients 4] [--home DIR]

With --home, a store already filled there is reused (it is filled first when
it holds fewer memories than asked for).
"""
import argparse
import http.client
import json
import os
import random
import re
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A made-up vocabulary of 3,380 words used with Zipf frequencies, as words
# are in real notes: a few very common, most rare. Queries draw from the
# same distribution, so some hit thousands of memories and most a few.
SYLLABLES = ("ka ri to men sa lo vu nex tra pol dim gar fe shu bro zin "
             "ta ple qua mor syn vek lu dra cen hol").split()
VOCABULARY = sorted({a + b + c for a in SYLLABLES for b in SYLLABLES
                     for c in ("", "s", "er", "on", "ix")})
random.Random(7).shuffle(VOCABULARY)  # frequency must not follow the alphabet
WEIGHTS = [1.0 / (rank + 1) for rank in range(len(VOCABULARY))]


def words(rng, n):
    return rng.choices(VOCABULARY, weights=WEIGHTS, k=n)


TYPES = ["note", "note", "decision", "infra", "constraint", "knowledge",
         "preference", "sop", "process", "gotcha", "access", "commitment"]
SCOPES = ["global", "infra", "infra:db", "infra:net", "web", "web:auth",
          "ops", "ops:deploy", "billing", "tooling"]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def report(label, latencies, wall):
    ms = [x * 1000 for x in latencies]
    print(f"{label:<26} {len(ms):>5} calls  median {statistics.median(ms):6.2f} ms"
          f"  p95 {percentile(ms, 0.95):6.2f} ms  {len(ms) / wall:7.0f} calls/s")


def tool_call(request_id, name, arguments):
    return {"jsonrpc": "2.0", "id": request_id, "method": "tools/call",
            "params": {"name": name, "arguments": arguments}}


class StdioClient:
    """One `dovrel mcp` child spoken to over its standard input and output."""

    def __init__(self, binary, env):
        self.proc = subprocess.Popen([binary, "mcp"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=env, bufsize=0)
        self.next_id = 0
        self.call("initialize", {"protocolVersion": "2025-06-18"})

    def send(self, method, params):
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params}
        self.proc.stdin.write((json.dumps(message) + "\n").encode())

    def receive(self):
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the server closed its output")
        return json.loads(line)

    def call(self, method, params):
        self.send(method, params)
        return self.receive()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def memory_count(home):
    db = os.path.join(home, "kestrin.db")
    if not os.path.exists(db):
        return 0
    with sqlite3.connect(db) as conn:
        return conn.execute("SELECT COUNT(*) FROM memories").fetchone()[0]


def fill_store(binary, env, home, wanted, rng):
    have = memory_count(home)
    if have >= wanted:
        print(f"store: {have} memories in {home} (reused)")
        return
    client = StdioClient(binary, env)
    started = time.perf_counter()
    batch = 40  # requests in flight: well inside the pipe buffers both ways
    for first in range(have, wanted, batch):
        count = min(batch, wanted - first)
        for n in range(first, first + count):
            title = " ".join(words(rng, rng.randint(4, 9))) + f" ({n})"
            body = " ".join(words(rng, rng.randint(12, 60)))
            client.send("tools/call", {"name": "kestrin_remember", "arguments": {
                "args": title, "body": body, "type": rng.choice(TYPES),
                "scope": rng.choice(SCOPES), "importance": rng.randint(1, 5),
                "allow-duplicate": True}})
        for _ in range(count):
            answer = client.receive()
            if answer["result"]["isError"]:
                raise RuntimeError(answer["result"]["content"][0]["text"])
    client.close()
    print(f"store: {memory_count(home)} memories in {home} "
          f"(filled in {time.perf_counter() - started:.1f} s)")


def workload(rng, calls, memories):
    gets = [("kestrin_get", {"args": str(rng.randint(1, memories))}) for _ in range(calls)]
    recalls = [("kestrin_recall", {"args": " ".join(words(rng, rng.randint(1, 3))),
                                   "json": True}) for _ in range(calls)]
    return gets, recalls


def bench_stdio(binary, env, calls):
    client = StdioClient(binary, env)
    for name, batch in calls:
        latencies = []
        started = time.perf_counter()
        for tool, arguments in batch:
            t0 = time.perf_counter()
            answer = client.call("tools/call", {"name": tool, "arguments": arguments})
            latencies.append(time.perf_counter() - t0)
            if answer["result"]["isError"]:
                raise RuntimeError(answer["result"]["content"][0]["text"])
        report(f"stdio   {name}", latencies, time.perf_counter() - started)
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
    try:
        for name, batch in calls:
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
            report(f"http x{clients} {name}", latencies, time.perf_counter() - started)
    finally:
        proc.terminate()
        proc.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(ROOT, "build/normal/dovrel"))
    parser.add_argument("--memories", type=int, default=10000)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--home", help="the kestrin home to fill and reuse")
    args = parser.parse_args()

    scratch = tempfile.TemporaryDirectory(prefix="dovrel-mcp-bench-")
    home = os.path.abspath(args.home or os.path.join(scratch.name, "proj", "kestrin"))
    os.makedirs(home, exist_ok=True)
    env = {k: v for k, v in os.environ.items()
           if k not in ("KESTRIN_DB", "KESTRIN_PROJECT", "KESTRIN_GLOBAL_DB",
                        "KESTRIN_PROJECT_ROOT")}
    # Nothing of the real home is touched: the spine and the agent settings
    # live in the scratch directory too.
    env.update(KESTRIN_HOME=home, KESTRIN_GLOBAL_DB=os.path.join(scratch.name, "spine.db"),
               CLAUDE_CONFIG_DIR=os.path.join(scratch.name, "claude"))

    rng = random.Random(20260731)
    fill_store(args.binary, env, home, args.memories, rng)
    gets, recalls = workload(rng, args.calls, args.memories)
    calls = [("kestrin_get", gets), ("kestrin_recall", recalls)]
    # The server's own share of a call: a tool that opens no store.
    baseline = [("kestrin_version", [("kestrin_version", {})] * args.calls)]
    bench_stdio(args.binary, env, baseline + calls)
    bench_http(args.binary, env, calls, args.clients)


if __name__ == "__main__":
    sys.exit(main())
