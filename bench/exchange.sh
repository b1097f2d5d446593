#!/usr/bin/env bash
# Export and import benchmark on the deterministic store of bench/recall.sh,
# timed from process start to exit (1 warm-up run, 3 timed ones; median in
# ms).
#
#   bench/exchange.sh [SIZES...]       default size: 100000
#
# Floors from the same run: the sqlite3 shell writing `.dump` of the same
# database (beside export --out), and the sqlite3 shell running `.read` of
# that dump into an empty database (beside import into an empty store).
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

# median_ms SETUP COMMAND: runs the shell text SETUP untimed before each run
# of the shell text COMMAND, and prints the median time of COMMAND in ms.
median_ms() {
  python3 - "$1" "$2" <<'PY'
import statistics, subprocess, sys, time
setup, cmd = sys.argv[1], sys.argv[2]
def once():
    subprocess.run(setup, shell=True, check=True)
    start = time.perf_counter()
    subprocess.run(cmd, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    return (time.perf_counter() - start) * 1000
once()
print("%.1f" % statistics.median(once() for _ in range(3)))
PY
}

printf '%-8s %-10s %10s %10s %8s\n' size command dovrel_ms floor_ms ratio
for n in "${sizes[@]}"; do
  home="$work/store-$n/kestrin"
  # Named outright: a home in a linked git worktree would otherwise share
  # the main worktree's store.
  export KESTRIN_DB="$home/kestrin.db"
  if [ ! -f "$home/kestrin.db" ]; then
    echo "bench: generating $n memories" >&2
    python3 "$root/bench/gen_store.py" "$n" "$home"
  fi
  db="$home/kestrin.db"
  out="$work/exchange-$n"
  empty="$out/kestrin"
  mkdir -p "$empty"
  # The dumps live beside the store (inside its project, where the dump
  # guards want them) and are replaced by each run.
  export_ms=$(KESTRIN_HOME=$home median_ms "true" \
    "'$DOVREL' export --out '$home/kestrin-bench.json' --allow-tracked")
  dump_ms=$(median_ms "true" "sqlite3 '$db' .dump > '$out/dump.sql'")
  import_ms=$(KESTRIN_HOME=$empty KESTRIN_DB=$empty/kestrin.db median_ms "rm -f '$empty'/kestrin.db*" \
    "'$DOVREL' import '$home/kestrin-bench.json'")
  read_ms=$(median_ms "rm -f '$out/read.db'" "sqlite3 '$out/read.db' '.read $out/dump.sql'")
  for row in "export $export_ms $dump_ms" "import $import_ms $read_ms"; do
    set -- $row
    ratio=$(python3 -c "print('%.2f' % ($2 / $3))")
    printf '%-8s %-10s %10s %10s %8s\n' "$n" "$1" "$2" "$3" "$ratio"
  done
  rm -f "$home/kestrin-bench.json"
done
