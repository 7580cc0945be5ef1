"""References for the memory figures, run by bench_memory on the capsule it made.

  python3 bench/memory_reference.py explainability DB RUNS   the runs' rows the statistics read,
                                                             each request parsed with json.loads
  python3 bench/memory_reference.py items DB RUNS            the saved items' rows the injection
                                                             reads, every column fetched

Prints the median wall time in milliseconds of RUNS passes, timed inside the process.
"""

import json
import sqlite3
import statistics
import sys
import time

RUNS_SQL = (
    "SELECT created_at, request_json FROM runs "
    "WHERE request_json LIKE '%\"activation_trace\"%' ORDER BY id"
)
ITEMS_SQL = (
    "SELECT id, type, scope, scope_id, key, value, confidence, pinned, status, expires_at, "
    "last_confirmed_at, updated_at FROM saved_memory_items"
)


def explainability(db):
    for _created_at, request_json in db.execute(RUNS_SQL):
        json.loads(request_json)


def items(db):
    for _row in db.execute(ITEMS_SQL):
        pass


def main():
    mode, path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    work = {"explainability": explainability, "items": items}[mode]
    db = sqlite3.connect(path)
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        work(db)
        samples.append((time.perf_counter() - start) * 1000.0)
    print(f"{statistics.median(samples):.3f}")


if __name__ == "__main__":
    main()
