#!/usr/bin/env bash
# Prompt hook benchmark: what `dovrel hook-recall` costs the user on every
# prompt, with a realistic 150-word prompt (bench/prompt.txt) as the agent's
# JSON payload on standard input.
#
#   bench/hook.sh [SIZES...]        default sizes: 10000 100000
#
# Uses (or builds) the deterministic stores of bench/recall.sh under
# build/bench/. Each run is timed from process start to exit, 5 warm-up runs
# and 40 timed ones; prints the median and the 90th percentile in ms, and as
# references the median of `dovrel hook-recall` with a 10-character prompt
# (clock line only: process start, opening the store, one meta write) and
# the SQL floor: the same term counts and hit query run in-process by
# bench/hook_floor.py, with the number of matches the hit query scores.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)

if [ -z "${DOVREL:-}" ]; then  # DOVREL=path/to/dovrel benchmarks another build
  DOVREL_TARGETS=dovrel "$root/scripts/setup" "$root/build/release" -DCMAKE_BUILD_TYPE=Release
  export DOVREL="$root/build/release/dovrel"
fi

work="$root/build/bench"
mkdir -p "$work"
export TZ=UTC HOME="$work/home" CLAUDE_CONFIG_DIR="$work/claude" KESTRIN_PROJECT=benchapp
mkdir -p "$HOME" "$CLAUDE_CONFIG_DIR"

python3 -c 'import json,sys; print(json.dumps({"prompt": open(sys.argv[1]).read().strip(), "session_id": "bench"}))' \
  "$root/bench/prompt.txt" >"$work/payload-long.json"
echo '{"prompt": "fix it now"}' >"$work/payload-short.json"

time_hook() {  # payload file -> "median p90" in ms
  python3 - "$DOVREL" "$1" <<'PY'
import statistics, subprocess, sys, time
dovrel, payload = sys.argv[1], sys.argv[2]
def once():
    with open(payload, "rb") as f:
        start = time.perf_counter()
        subprocess.run([dovrel, "hook-recall"], stdin=f, stdout=subprocess.DEVNULL, check=True)
        return (time.perf_counter() - start) * 1000
for _ in range(5):
    once()
runs = sorted(once() for _ in range(40))
print("%.2f %.2f" % (statistics.median(runs), runs[int(len(runs) * 0.9) - 1]))
PY
}

printf '%-8s %12s %10s %14s %13s %8s\n' size median_ms p90_ms clock_only_ms sql_floor_ms scored
for n in "${sizes[@]}"; do
  home="$work/store-$n/kestrin"
  if [ ! -f "$home/kestrin.db" ]; then
    echo "bench: generating $n memories" >&2
    python3 "$root/bench/gen_store.py" "$n" "$home"
  fi
  export KESTRIN_HOME="$home"
  read -r median p90 < <(time_hook "$work/payload-long.json")
  read -r short _ < <(time_hook "$work/payload-short.json")
  read -r floor scored < <(python3 "$root/bench/hook_floor.py" "$home/kestrin.db" "$root/bench/prompt.txt")
  printf '%-8s %12s %10s %14s %13s %8s\n' "$n" "$median" "$p90" "$short" "$floor" "$scored"
done
