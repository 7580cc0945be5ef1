#!/usr/bin/env bash
# Runs one step of `make test` and appends its name, wall time and exit status to a file, for the summary
# tools/step-times.sh prints at the end:  timed.sh <times file> <step name> <command> [args...]
set -uo pipefail
times="$1"; name="$2"; shift 2
echo "== $name $(date +%T)"
start=$(date +%s%N)
"$@"
status=$?
end=$(date +%s%N)
mkdir -p "$(dirname "$times")"
# One short write per line, so the two chains of `make test` can append to the same file.
printf '%s\t%d\t%d\n' "$name" $(((end - start) / 1000000)) "$status" >>"$times"
exit "$status"
