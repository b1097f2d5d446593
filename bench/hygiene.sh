#!/usr/bin/env bash
# Hygiene reports benchmark: review, review --duplicates, doctor, map and
# stats on the deterministic stores of bench/recall.sh, timed from process
# start to exit (2 warm-up runs, 9 timed ones; median in ms).
#
#   bench/hygiene.sh [SIZES...]        default size: 100000
#
# Floors from the same run: /bin/true (starting a process) and the sqlite3
# shell reading every live memory of the project with the 25 columns the
# reports load (the least any of them must do), and, for doctor, the
# sqlite3 shell running PRAGMA integrity_check alone.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000)

if [ -z "${DOVREL:-}" ]; then  # DOVREL=path/to/dovrel benchmarks another build
  DOVREL_TARGETS=dovrel "$root/scripts/setup" "$root/build/release" -DCMAKE_BUILD_TYPE=Release
  export DOVREL="$root/build/release/dovrel"
fi

work="$root/build/bench"
mkdir -p "$work"
export TZ=UTC HOME="$work/home" CLAUDE_CONFIG_DIR="$work/claude" KESTRIN_PROJECT=benchapp
mkdir -p "$HOME" "$CLAUDE_CONFIG_DIR"

median_ms() {  # command words... -> median in ms
  python3 - "$@" <<'PY'
import statistics, subprocess, sys, time
cmd = sys.argv[1:]
def once():
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return (time.perf_counter() - start) * 1000
for _ in range(2):
    once()
print("%.1f" % statistics.median(once() for _ in range(9)))
PY
}

live_sql="SELECT id, scope, mem_type, title, '', source, importance, pinned, use_count,
  last_used, project, superseded_by, happened_on, snooze_until, review_on, confidence,
  source_date, verified_at, source_commit, trust, valid_from, valid_to, hash, created_at,
  updated_at FROM memories WHERE project='benchapp' AND superseded_by IS NULL ORDER BY id"

printf '%-8s %-20s %10s %10s %8s\n' size command dovrel_ms floor_ms ratio
for n in "${sizes[@]}"; do
  home="$work/store-$n/kestrin"
  if [ ! -f "$home/kestrin.db" ]; then
    echo "bench: generating $n memories" >&2
    python3 "$root/bench/gen_store.py" "$n" "$home"
  fi
  export KESTRIN_HOME="$home"
  db="$home/kestrin.db"
  proc=$(median_ms /bin/true)
  read_floor=$(median_ms sqlite3 "$db" "$live_sql")
  check_floor=$(median_ms sqlite3 "$db" "PRAGMA integrity_check")
  printf '%-8s %-20s %10s %10s %8s\n' "$n" "/bin/true" "$proc" "" ""
  for cmd in "review" "review --duplicates" "map" "stats" "doctor"; do
    floor=$read_floor
    [ "$cmd" = doctor ] && floor=$check_floor
    [ "$cmd" = stats ] && floor=$proc
    # shellcheck disable=SC2086
    ms=$(median_ms "$DOVREL" $cmd)
    ratio=$(python3 -c "print('%.2f' % ($ms / $floor))")
    printf '%-8s %-20s %10s %10s %8s\n' "$n" "$cmd" "$ms" "$floor" "$ratio"
  done
done
