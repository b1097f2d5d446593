#!/usr/bin/env bash
# Builds the normal build and times the secret screen over a 100 KB body
# beside its floor (see bench/secrets_bench.cc). Prints a markdown table.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup" "$root/build/normal" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
"$root/build/normal/secrets_bench"
