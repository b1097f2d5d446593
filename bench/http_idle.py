#!/usr/bin/env python3
"""A live client's `ping` over Streamable HTTP while idle connections are held.

Starts `dovrel mcp --http 127.0.0.1:0` on a fresh store and times `ping`
(fresh connection per call, from connect to answer read), first with nothing
else connected (the floor: the same call on an idle server), then while
--idle connections are held open: half of them sent nothing, half stopped
in the middle of their headers, as a hostile or broken peer leaves them.
Prints the median and the worst call of each, and the ratio of the medians.

Not a test: nothing here passes or fails.

  bench/http_idle.py [--binary path/to/dovrel] [--idle 64] [--calls 50]

Without --binary, uses the release build (build/release) as
bench/mcp_bench.py does.
"""
import argparse
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PING = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'


def build_release():
    env = dict(os.environ, DOVREL_TARGETS="dovrel dovrel-http")
    subprocess.run([os.path.join(ROOT, "scripts/setup"), os.path.join(ROOT, "build/release"),
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, env=env)
    return os.path.join(ROOT, "build/release/dovrel")


def start_server(binary, home):
    env = dict(os.environ, KESTRIN_HOME=home)
    proc = subprocess.Popen([binary, "mcp", "--http", "127.0.0.1:0"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        found = re.search(r"http://127\.0\.0\.1:(\d+)/mcp", line)
        if found:
            return proc, int(found.group(1))
    raise SystemExit("the server did not start")


def ping(port):
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                  b"Content-Length: %d\r\n\r\n%s" % (len(PING), PING))
        answer = b""
        while True:
            data = s.recv(65536)
            if not data:
                break
            answer += data
    if b" 200 " not in answer.split(b"\r\n", 1)[0]:
        raise SystemExit("unexpected answer: %r" % answer[:200])
    return (time.perf_counter() - start) * 1000


def timed(port, calls):
    return [ping(port) for _ in range(calls)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary")
    parser.add_argument("--idle", type=int, default=64)
    parser.add_argument("--calls", type=int, default=50)
    args = parser.parse_args()
    binary = args.binary or build_release()

    with tempfile.TemporaryDirectory() as tmp:
        proc, port = start_server(binary, os.path.join(tmp, "p", "kestrin"))
        try:
            timed(port, 5)  # warm-up
            floor = timed(port, args.calls)
            held = []
            for i in range(args.idle):
                s = socket.create_connection(("127.0.0.1", port))
                if i % 2:
                    s.sendall(b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                held.append(s)
            loaded = timed(port, args.calls)
            for s in held:
                s.close()
        finally:
            proc.terminate()
            proc.wait()

    print("%-28s %10s %10s %7s" % ("ping, fresh connection", "median_ms", "worst_ms", "ratio"))
    print("%-28s %10.2f %10.2f %7s" % ("no other connection (floor)", statistics.median(floor),
                                        max(floor), ""))
    print("%-28s %10.2f %10.2f %7.2f" % ("%d idle connections held" % args.idle,
                                         statistics.median(loaded), max(loaded),
                                         statistics.median(loaded) / statistics.median(floor)))


if __name__ == "__main__":
    sys.exit(main())
