#!/usr/bin/env bash
# Runs one step of `make test` and appends its name, wall time, exit status and CPU time to a file, for the
# summary tools/step-times.sh prints at the end:  timed.sh <times file> <step name> <command> [args...]
# The CPU time is what the step's processes used on all cores (user and system, of every process the step
# waited for): on a machine of few cores it, more than the wall time, says what a step costs the others.
set -uo pipefail
times="$1"; name="$2"; shift 2
echo "== $name $(date +%T)"
start=$(date +%s%N)
"$@"
status=$?
end=$(date +%s%N)
# This shell's children's user and system time, fields 16 and 17 of its stat line, in clock ticks (its name,
# field 2, is "bash": no spaces to shift the fields).
read -r -a stat </proc/$$/stat
cpu_ms=$(((stat[15] + stat[16]) * 1000 / $(getconf CLK_TCK)))
mkdir -p "$(dirname "$times")"
# One short write per line, so the two chains of `make test` can append to the same file.
printf '%s\t%d\t%d\t%d\n' "$name" $(((end - start) / 1000000)) "$status" "$cpu_ms" >>"$times"
exit "$status"
