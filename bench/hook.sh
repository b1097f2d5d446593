#!/usr/bin/env bash
# Prompt hook benchmark: what `dovrel hook-recall` costs the user on every
# prompt, with a realistic 150-word prompt (bench/prompt.txt) as the agent's
# JSON payload on standard input.
#
#   bench/hook.sh [SIZES...]        default sizes: 10000 100000
#
# Uses (or builds) the deterministic stores of bench/recall.sh under
# build/bench/. Each run is timed from process start to exit, 5 warm-up runs
# and 40 timed ones; prints the median and the 90th percentile in ms, the
# SQL floor (the same term counts and hit query run in-process by
# bench/hook_floor.py, with the number of matches the hit query scores) and
# the ratio median/floor; then the median of `dovrel hook-recall` with a
# 10-character prompt (clock line only: process start, opening the store,
# one meta write) beside /bin/true timed the same way, and that ratio.
# Last, a pasted log: bench/prompt.txt repeated to 1 MB as one prompt, on
# the 10,000-memory store, beside the 150-word prompt on the same store in
# the same run (its floor: what an ordinary prompt costs), and that ratio.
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

time_run() {  # payload file, program and arguments -> "median p90" in ms
  python3 - "$@" <<'PY'
import statistics, subprocess, sys, time
payload, argv = sys.argv[1], sys.argv[2:]
def once():
    with open(payload, "rb") as f:
        start = time.perf_counter()
        subprocess.run(argv, stdin=f, stdout=subprocess.DEVNULL, check=True)
        return (time.perf_counter() - start) * 1000
for _ in range(5):
    once()
runs = sorted(once() for _ in range(40))
print("%.2f %.2f" % (statistics.median(runs), runs[int(len(runs) * 0.9) - 1]))
PY
}
ratio() { python3 -c "print('%.2f' % ($1/$2))"; }

printf '%-8s %10s %8s %10s %6s %8s %8s %8s %6s\n' \
  size median_ms p90_ms sql_floor ratio scored clock_ms true_ms ratio
for n in "${sizes[@]}"; do
  home="$work/store-$n/kestrin"
  if [ ! -f "$home/kestrin.db" ]; then
    echo "bench: generating $n memories" >&2
    python3 "$root/bench/gen_store.py" "$n" "$home"
  fi
  export KESTRIN_HOME="$home"
  read -r median p90 < <(time_run "$work/payload-long.json" "$DOVREL" hook-recall)
  read -r floor scored < <(python3 "$root/bench/hook_floor.py" "$home/kestrin.db" "$root/bench/prompt.txt")
  read -r short _ < <(time_run "$work/payload-short.json" "$DOVREL" hook-recall)
  read -r true_ms _ < <(time_run "$work/payload-short.json" /bin/true)
  printf '%-8s %10s %8s %10s %6s %8s %8s %8s %6s\n' "$n" "$median" "$p90" "$floor" \
    "$(ratio "$median" "$floor")" "$scored" "$short" "$true_ms" "$(ratio "$short" "$true_ms")"
done

paste_home="$work/store-10000/kestrin"
if [ ! -f "$paste_home/kestrin.db" ]; then
  echo "bench: generating 10000 memories" >&2
  python3 "$root/bench/gen_store.py" 10000 "$paste_home"
fi
python3 -c 'import json,sys; p=open(sys.argv[1]).read().strip()+"\n"; print(json.dumps({"prompt": (p*(1048576//len(p)+1))[:1048576], "session_id": "bench"}))' \
  "$root/bench/prompt.txt" >"$work/payload-paste.json"
export KESTRIN_HOME="$paste_home"
read -r paste paste_p90 < <(time_run "$work/payload-paste.json" "$DOVREL" hook-recall)
read -r ordinary _ < <(time_run "$work/payload-long.json" "$DOVREL" hook-recall)
echo
printf '%-8s %12s %8s %14s %6s\n' size paste_1MB_ms p90_ms ordinary_ms ratio
printf '%-8s %12s %8s %14s %6s\n' 10000 "$paste" "$paste_p90" "$ordinary" "$(ratio "$paste" "$ordinary")"
