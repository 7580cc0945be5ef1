#!/usr/bin/env bash
# Prints the wall and CPU time of each `make test` step noted by tools/timed.sh, in the order the steps ended,
# and the whole run's:  step-times.sh <times file> <start, seconds since the epoch>
set -euo pipefail
times="$1"; start="$2"
total=$(($(date +%s) - start))
[ -f "$times" ] || { echo "no step times in $times"; exit 0; }
echo
echo "== make test: wall and CPU time of each step ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
printf '  %-28s %9s %9s\n' "step" "wall" "CPU"
awk -F'\t' '{
  printf "  %-28s %4d:%04.1f %4d:%04.1f  %s\n", $1, int($2 / 60000), ($2 % 60000) / 1000,
    int($4 / 60000), ($4 % 60000) / 1000, $3 == 0 ? "ok" : "FAILED (" $3 ")"
}' "$times"
# The run's CPU time: what the calling shell's children (every step) used, read from its stat line.
read -r -a stat </proc/$PPID/stat
cpu=$(((stat[15] + stat[16]) / $(getconf CLK_TCK)))
printf '  %-28s %6d:%02d %6d:%02d\n' "whole run" $((total / 60)) $((total % 60)) $((cpu / 60)) $((cpu % 60))
