#!/usr/bin/env bash
# Prints the program's figures. Not a test: nothing here passes or fails on a number.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${QM_BUILD:?QM_BUILD must name the build folder}"
for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
# The page's shell and its routes on filled capsules, each beside the same route on an empty one.
echo "== harness"
node bench/harness_bench.mjs
echo "== long work (status commands during an import and its index catch-up)"
node bench/long_work_bench.mjs
echo "== memory pages"
node bench/memory_pages_bench.mjs
echo "== library pages"
node bench/library_pages_bench.mjs
echo "== lab chat turn (harness, Chromium, fake Ollama)"
node bench/lab_turn_bench.mjs
echo "== lab chat turn (the real window, WebKitGTK, fake Ollama)"
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" node bench/lab_window_bench.mjs
echo "== window (and the bare WebKitGTK window beside it)"
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" node bench/window_bench.mjs
echo "== integrity report (node and Chromium)"
node bench/integrity_bench.mjs
