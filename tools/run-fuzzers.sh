#!/usr/bin/env bash
# Runs every fuzz target of a build folder for a bounded time each, up to <jobs> targets at once (each
# target is one process on one core):  run-fuzzers.sh <build folder> [seconds, 60] [jobs, nproc]
set -euo pipefail
dir="$1"; seconds="${2:-60}"; jobs="${3:-$(nproc)}"
shopt -s nullglob
targets=()
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] && targets+=("$f")
done
((${#targets[@]})) || { echo "no fuzz targets built"; exit 0; }

declare -A pid_name=()
status=0
# Waits for any one running target and reports it; a failed one shows the end of its log.
reap_one() {
  local pid rc=0
  wait -n -p pid || rc=$?
  local name="${pid_name[$pid]}"
  unset "pid_name[$pid]"
  if ((rc)); then
    echo "$name failed ($rc):"; tail -n 60 "$dir/$name.log"; status=1
  else
    echo "$name: $(tail -n 2 "$dir/$name.log" | tr '\n' ' ')"
  fi
}

for f in "${targets[@]}"; do
  while ((${#pid_name[@]} >= jobs)); do reap_one; done
  name="$(basename "$f")"
  corpus="$dir/corpus-$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "tests/fixtures/$name" ] && seeds=("tests/fixtures/$name")
  echo "fuzzing $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "$corpus" "${seeds[@]}" \
    2>"$dir/$name.log" &
  pid_name[$!]="$name"
done
while ((${#pid_name[@]})); do reap_one; done
exit "$status"
