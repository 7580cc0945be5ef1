#!/usr/bin/env bash
# Runs every fuzz target of a build folder for a bounded time each.
set -euo pipefail
dir="$1"; seconds="${2:-60}"
shopt -s nullglob
found=0
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] || continue
  found=1
  name="$(basename "$f")"
  corpus="$dir/corpus-$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "tests/fixtures/$name" ] && seeds=("tests/fixtures/$name")
  echo "fuzzing $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "$corpus" "${seeds[@]}" 2>"$dir/$name.log" \
    || { tail -n 60 "$dir/$name.log"; exit 1; }
  tail -n 2 "$dir/$name.log"
done
[ "$found" = 1 ] || echo "no fuzz targets built"
