#!/usr/bin/env bash
# Session brief benchmark: what `dovrel brief` costs at every session start.
#
#   bench/brief.sh [SIZES...]        default sizes: 10000 100000
#
# Copies the deterministic stores of bench/recall.sh (build/bench/store-N)
# and adds what a lived-in project has: 30 pinned memories, 300 events and
# 20 measure series of 10 readings (guardrails are among the generated
# types). Each figure is the median of 30 timed runs after 3 warm-ups
# (hyperfine), beside two floors from the same run: /bin/true (starting a
# process) and the sqlite3 shell running the brief's pinned, guardrail and
# new-since queries on the same file.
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

median_ms() {  # hyperfine JSON -> median in ms
  python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["median"]*1000))' "$1"
}

floor_sql="SELECT COUNT(*) FROM memories WHERE project='benchapp' AND pinned=1 AND superseded_by IS NULL;
SELECT id, title, body FROM memories WHERE project='benchapp' AND pinned=0 AND superseded_by IS NULL AND mem_type IN ('policy','constraint') ORDER BY importance DESC, updated_at DESC, id DESC LIMIT 20;
SELECT id, title FROM memories WHERE project='benchapp' AND superseded_by IS NULL AND updated_at >= 0 ORDER BY updated_at DESC, id DESC LIMIT 8;
SELECT scope, COUNT(*) c FROM memories WHERE project='benchapp' AND superseded_by IS NULL GROUP BY scope ORDER BY c DESC;"

printf '%-8s %10s %10s %12s %14s %16s\n' size brief_ms chars true_ms sqlite3_ms ratio_to_sqlite3
for n in "${sizes[@]}"; do
  src="$work/store-$n/kestrin"
  if [ ! -f "$src/kestrin.db" ]; then
    echo "bench: generating $n memories" >&2
    python3 "$root/bench/gen_store.py" "$n" "$src"
  fi
  home="$work/brief-$n/kestrin"
  if [ ! -f "$home/kestrin.db" ]; then
    mkdir -p "$home"
    sqlite3 "$src/kestrin.db" ".backup '$home/kestrin.db'"
    sqlite3 "$home/kestrin.db" "
      UPDATE memories SET pinned=1 WHERE id IN (SELECT id FROM memories ORDER BY id LIMIT 30);
      WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<300)
        INSERT INTO events(project, ts, kind, summary) SELECT 'benchapp', 1780000000 + i*600, 'deploy', 'shipped build ' || i FROM k;
      WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<199)
        INSERT INTO measures(project, key, value, taken_on, taken_at, created_at)
        SELECT 'benchapp', 'metric' || (i % 20), i, '2026-12-01', 1780000000 + i, 1780000000 + i FROM k;"
  fi
  export KESTRIN_HOME="$home"
  chars=$("$DOVREL" brief --no-cursor | wc -m)
  hyperfine -N -w 3 -r 30 --export-json "$work/brief-$n.json" "$DOVREL brief" >/dev/null
  hyperfine -N -w 3 -r 30 --export-json "$work/true.json" /bin/true >/dev/null
  printf '%s\n' "$floor_sql" >"$work/brief-floor.sql"
  hyperfine -w 3 -r 30 --export-json "$work/brief-sql-$n.json" \
    "sqlite3 '$home/kestrin.db' < '$work/brief-floor.sql'" >/dev/null
  b=$(median_ms "$work/brief-$n.json"); t=$(median_ms "$work/true.json"); s=$(median_ms "$work/brief-sql-$n.json")
  printf '%-8s %10s %10s %12s %14s %16s\n' "$n" "$b" "$chars" "$t" "$s" \
    "$(python3 -c "print('%.2f' % ($b / $s))")"
done
