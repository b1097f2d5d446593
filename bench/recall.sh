#!/usr/bin/env bash
# Recall benchmark: how the cost of `dovrel recall` grows with the store.
#
#   bench/recall.sh [SIZES...]        default sizes: 1000 10000 100000
#
# Builds deterministic stores (bench/gen_store.py) under build/bench/, then
# times with hyperfine, for each size: a narrow recall (12 matches), a broad
# recall (a word in ~30% of memories), a miss, `dovrel get`, and as the floor
# the sqlite3 shell running the bare FTS5 MATCH ... bm25 query for the same
# narrow and broad terms, and reading the same row for `get`. A budgeted
# recall (--budget 400, text and JSON) stands beside the same recall without
# a budget, which is its floor. Prints a table of medians (ms) and the ratio
# dovrel/floor. Stores are kept between runs;
# delete build/bench to rebuild.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)

if [ -z "${DOVREL:-}" ]; then  # DOVREL=path/to/dovrel benchmarks another build
  DOVREL_TARGETS=dovrel "$root/scripts/setup" "$root/build/release" -DCMAKE_BUILD_TYPE=Release
  export DOVREL="$root/build/release/dovrel"
fi
if ! command -v hyperfine >/dev/null; then
  echo "bench: installing hyperfine" >&2
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq >&2 && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq hyperfine >&2
fi

work="$root/build/bench"
mkdir -p "$work"
export TZ=UTC HOME="$work/home" CLAUDE_CONFIG_DIR="$work/claude" KESTRIN_PROJECT=benchapp
mkdir -p "$HOME" "$CLAUDE_CONFIG_DIR"

median_ms() {  # hyperfine JSON export -> median in ms
  python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["median"]*1000))' "$1"
}

time_cmd() {  # name, command...
  local name=$1; shift
  hyperfine -N --style none --warmup 3 --min-runs 30 --export-json "$work/$name.json" -- "$*" >/dev/null 2>&1
  median_ms "$work/$name.json"
}

printf '%-8s %-8s %10s %10s %8s\n' size query dovrel_ms floor_ms ratio
for n in "${sizes[@]}"; do
  home="$work/store-$n/kestrin"
  if [ ! -f "$home/kestrin.db" ]; then
    echo "bench: generating $n memories" >&2
    python3 "$root/bench/gen_store.py" "$n" "$home"
  fi
  db="$home/kestrin.db"
  export KESTRIN_HOME="$home"
  floor_narrow=$(time_cmd "floor-narrow-$n" sqlite3 "$db" "\"SELECT rowid, bm25(mem_fts, 8.0, 1.0) FROM mem_fts WHERE mem_fts MATCH 'kestrelfix*'\"")
  floor_broad=$(time_cmd "floor-broad-$n" sqlite3 "$db" "\"SELECT rowid, bm25(mem_fts, 8.0, 1.0) FROM mem_fts WHERE mem_fts MATCH 'deploy*'\"")
  floor_get=$(time_cmd "floor-get-$n" sqlite3 "$db" "\"SELECT * FROM memories WHERE id=1\"")
  narrow=$(time_cmd "narrow-$n" "$DOVREL" recall kestrelfix)
  broad=$(time_cmd "broad-$n" "$DOVREL" recall deploy)
  miss=$(time_cmd "miss-$n" "$DOVREL" recall --strict xylophonequartz)
  get=$(time_cmd "get-$n" "$DOVREL" get 1)
  budget=$(time_cmd "budget-$n" "$DOVREL" recall deploy --budget 400)
  json=$(time_cmd "json-$n" "$DOVREL" recall deploy --json)
  json_budget=$(time_cmd "json-budget-$n" "$DOVREL" recall deploy --json --budget 400)
  ratio() { python3 -c "print('%.2f' % ($1/$2))"; }
  printf '%-8s %-8s %10s %10s %8s\n' "$n" narrow "$narrow" "$floor_narrow" "$(ratio "$narrow" "$floor_narrow")"
  printf '%-8s %-8s %10s %10s %8s\n' "$n" broad "$broad" "$floor_broad" "$(ratio "$broad" "$floor_broad")"
  printf '%-8s %-8s %10s %10s %8s\n' "$n" miss "$miss" "$floor_narrow" "$(ratio "$miss" "$floor_narrow")"
  printf '%-8s %-8s %10s %10s %8s\n' "$n" get "$get" "$floor_get" "$(ratio "$get" "$floor_get")"
  printf '%-8s %-8s %10s %10s %8s\n' "$n" budget "$budget" "$broad" "$(ratio "$budget" "$broad")"
  printf '%-8s %-8s %10s %10s %8s\n' "$n" jbudget "$json_budget" "$json" "$(ratio "$json_budget" "$json")"
done
