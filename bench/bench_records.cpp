// Figures for the record layer: reading and writing 100,000 records of a typical request and a
// typical row, in records per second, beside nlohmann/json's own parse and dump of the same
// documents. Median of five passes each.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory/memory_records.h"
#include "storage/record_rows.h"
#include "storage/sqlite.h"

namespace {

using Clock = std::chrono::steady_clock;
// Iterations per timed pass. The SQL that fills the items table spells out its own 100000, so
// changing this value leaves the row-mapping figure's workload as it is.
constexpr int kRecords = 100'000;
// An odd count gives a true middle sample: 5 / 2 is 2, the third of five sorted rates. An even
// count would pick the upper of the two middle ones.
constexpr int kPasses = 5;

// Every measured body feeds a size into this. Accesses to a volatile object must be performed, so
// the optimiser cannot discard the value and the work behind it.
volatile std::size_t sink = 0;

// The body's type is a template parameter, so the compiler can inline the call and the loop adds
// little to the cost of very short bodies.
template <class Body>
double records_per_second(Body&& body) {
  std::vector<double> rates;
  for (int pass = 0; pass < kPasses; ++pass) {
    const auto start = Clock::now();
    for (int i = 0; i < kRecords; ++i) body(i);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A pass that takes 0.05 s gives 100,000 / 0.05 = 2,000,000 records per second.
    rates.push_back(kRecords / seconds);
  }
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

void report(const char* what, double rate) {
  std::printf("%-58s %12.0f records/s\n", what, rate);
}

}  // namespace

int main() {
  // A typical request: the page's saved-memory form.
  const std::string request_text =
      R"({"type":"preference","scope":"project","scope_id":12,"key":"answer style",)"
      R"("value":"Short answers with one example, no preamble.","confidence":0.75,)"
      R"("source_kind":"manual","source_id":null,"tags":"style,tone","expires_at":null,)"
      R"("pinned":true})";
  // Parsed once, outside the clock, so the argument reader's figure covers only the step from
  // value tree to record.
  const nlohmann::json request_value = nlohmann::json::parse(request_text);

  report("request: argument reader (parsed value -> record)", records_per_second([&](int) {
           auto r = qm::read_value<qm::CreateSavedMemoryItemRequest>(request_value);
           sink = sink + r->key.size();
         }));
  report("request: text reader (JSON text -> record)", records_per_second([&](int) {
           auto r = qm::read_json_text<qm::CreateSavedMemoryItemRequest>(request_text);
           sink = sink + r->key.size();
         }));
  // The counterpart of the text reader: both start from the same string, but this one stops at a
  // generic tree, whose size is its 11 top-level members.
  report("request: nlohmann parse (JSON text -> value tree)", records_per_second([&](int) {
           auto v = nlohmann::json::parse(request_text);
           sink = sink + v.size();
         }));

  // A typical row: one saved memory item, as list answers write it.
  qm::SavedMemoryItem item{42,
                           "rule",
                           "project",
                           12,
                           "answer style",
                           "Short answers with one example, no preamble.",
                           0.75,
                           "active",
                           "manual",
                           std::nullopt,
                           "style,tone",
                           std::nullopt,
                           true,
                           "2024-05-01T10:00:00.000Z",
                           "2024-05-01T10:00:00.000Z",
                           std::nullopt};
  // Built from the writer's own output, so both sides serialise the same document. The ordered
  // variant keeps the members in the order written, where plain json would sort them by key.
  const nlohmann::ordered_json item_tree = nlohmann::ordered_json::parse(qm::write_json(item));

  report("row: record writer (record -> compact JSON)",
         records_per_second([&](int) { sink = sink + qm::write_json(item).size(); }));
  report("row: nlohmann dump (ordered value tree -> compact JSON)",
         records_per_second([&](int) { sink = sink + item_tree.dump().size(); }));

  // Row mapping from a real table (in memory).
  auto db = qm::sql::Connection::open(":memory:");
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  (void)db->exec(
      "CREATE TABLE items (id INTEGER, type TEXT, scope TEXT, scope_id INTEGER, key TEXT, "
      "value TEXT, confidence REAL, status TEXT, source_kind TEXT, source_id INTEGER, tags TEXT, "
      "expires_at TEXT, pinned INTEGER, created_at TEXT, updated_at TEXT, last_confirmed_at "
      "TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
      "INSERT INTO items SELECT i, 'rule', 'project', 12, 'answer style', "
      "'Short answers with one example, no preamble.', 0.75, 'active', 'manual', NULL, "
      "'style,tone', NULL, 1, '2024-05-01T10:00:00.000Z', '2024-05-01T10:00:00.000Z', NULL FROM "
      "n;");
  // One pass here is a single query over the whole table, not a body repeated per record, so the
  // passes are timed by hand.
  std::vector<double> rates;
  for (int pass = 0; pass < kPasses; ++pass) {
    // Prepared before the clock starts, so compiling the SQL is not counted.
    auto st = db->prepare("SELECT * FROM items");
    const auto start = Clock::now();
    auto rows = qm::sql::query_rows(*st, {}, qm::map_row<qm::SavedMemoryItem>);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sink = sink + rows->size();
    // Divides the rows actually returned, so the rate follows the table's size and not kRecords.
    rates.push_back(static_cast<double>(rows->size()) / seconds);
  }
  std::sort(rates.begin(), rates.end());
  report("row: SQLite step + row mapping (row -> record)", rates[rates.size() / 2]);
  return 0;
}
