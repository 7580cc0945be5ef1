#include "memory/memory_explainability.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory/activation_trace_scan.h"
#include "memory/compact_trace.h"
#include "memory/memory_json.h"
#include "storage/record_rows.h"
#include "storage/sqlite.h"

namespace qm {
namespace {

// Each saved item's place among the items read, by id: a table when the ids are dense, as they
// nearly always are, else a search of the sorted ids. Every trace entry of every run is looked up.
class ItemPlaces {
 public:
  explicit ItemPlaces(const std::vector<std::int64_t>& sorted_ids) : ids_(sorted_ids) {
    if (ids_.empty()) return;
    const std::uint64_t span = offset(ids_.back(), ids_.front());
    if (span >= 4 * ids_.size() + 1024) return;
    first_ = ids_.front();
    table_.assign(static_cast<std::size_t>(span) + 1, kNone);
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      table_[static_cast<std::size_t>(offset(ids_[i], first_))] = static_cast<std::uint32_t>(i);
    }
  }

  // The place of `id`, or kNone.
  std::uint32_t find(std::int64_t id) const {
    if (!table_.empty()) {
      if (id < first_ || offset(id, first_) >= table_.size()) return kNone;
      return table_[static_cast<std::size_t>(offset(id, first_))];
    }
    const auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (at == ids_.end() || *at != id) return kNone;
    return static_cast<std::uint32_t>(at - ids_.begin());
  }

  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

 private:
  // How far `id` lies above `low`, which it is not below; any two signed values' distance fits.
  static std::uint64_t offset(std::int64_t id, std::int64_t low) {
    return static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low);
  }

  const std::vector<std::int64_t>& ids_;
  std::int64_t first_ = 0;
  std::vector<std::uint32_t> table_;
};

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Result<std::vector<MemoryActivationStats>> get_memory_explainability_stats(
    const sql::Connection& db) {
  auto ids_st = db.prepare("SELECT id FROM saved_memory_items ORDER BY id");
  if (!ids_st) return ids_st.failure();
  auto ids = sql::query_rows(*ids_st, std::span<const sql::Param>{},
                             [](sqlite3_stmt* row) { return sql::column_i64(row, 0); });
  if (!ids) return ids.failure();
  const ItemPlaces places(*ids);
  std::vector<MemoryActivationStats> stats(ids->size());
  for (std::size_t i = 0; i < ids->size(); ++i) stats[i].memory_id = (*ids)[i];
  // The run each item was last considered in, as a place in `run_times`: one time per counted
  // run rather than one copy per entry.
  constexpr std::size_t kNoRun = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> last_run(ids->size(), kNoRun);
  std::vector<std::string> run_times;
  const auto count_run = [&](const std::vector<ActivationTraceEntry>& entries,
                             std::string&& created_at) {
    const std::size_t run = run_times.size();
    bool counted = false;
    for (const ActivationTraceEntry& entry : entries) {
      if (!entry.is_object || !entry.id) continue;
      const std::uint32_t place = places.find(*entry.id);
      if (place == ItemPlaces::kNone) continue;
      MemoryActivationStats& s = stats[place];
      ++s.considered_count;
      last_run[place] = run;
      counted = true;
      switch (entry.decision) {
        case TraceDecision::selected:
          ++s.selected_count;
          if (entry.estimated_chars) s.selected_chars += *entry.estimated_chars;
          break;
        case TraceDecision::suppressed:
          ++s.suppressed_count;
          break;
        case TraceDecision::other:
          ++s.excluded_count;
          break;
      }
    }
    if (counted) run_times.push_back(std::move(created_at));
  };

  // A run with its compact trace is counted from it (entries NULL: a request the statistics do
  // not read); any other, logged before the compact form or by another program, from its whole
  // request, which is then read only for it. Both in id order, as the runs were logged.
  const std::string filter(kTracedRequestFilter);
  // The first two columns stand where the whole reading had them, for the texts of their errors.
  auto runs_st = db.prepare(
      "SELECT runs.created_at AS created_at, "
      "CASE WHEN t.run_id IS NULL THEN request_json END AS request_json, "
      "t.run_id IS NOT NULL, t.entries, runs.id "
      "FROM runs LEFT JOIN run_activation_traces AS t ON t.run_id = runs.id "
      "WHERE CASE WHEN t.run_id IS NULL THEN " +
      filter + " ELSE t.entries IS NOT NULL END ORDER BY runs.id");
  if (!runs_st) return runs_st.failure();
  // A compact trace that does not decode is not trusted, nor is its run's place among those read.
  auto whole_st =
      db.prepare("SELECT created_at, request_json FROM runs WHERE id = ?1 AND " + filter);
  if (!whole_st) return whole_st.failure();
  if (auto bound = runs_st->bind_all({}); !bound) return bound.failure();
  std::vector<ActivationTraceEntry> entries;
  std::string error;
  // One run read from its whole request: `row` holds its created_at and request_json.
  const auto count_whole = [&](sqlite3_stmt* row) -> Status {
    auto created_at = sql::column_text(row, 0);
    if (!created_at) return created_at.failure();
    switch (read_stored_trace(row, 1, entries, error)) {
      case StoredTrace::unreadable:
        return fail(std::move(error));
      case StoredTrace::none:
        return {};
      case StoredTrace::entries:
        count_run(entries, std::move(*created_at));
        return {};
    }
    return {};
  };
  for (;;) {
    auto step = runs_st->step();
    if (!step) return step.failure();
    if (!*step) break;
    sqlite3_stmt* row = runs_st->handle();
    if (sqlite3_column_int64(row, 2) == 0) {
      if (auto counted = count_whole(row); !counted) return counted.failure();
      continue;
    }
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(row, 3));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, 3));
    if (!decode_compact_trace({bytes, bytes != nullptr ? size : 0}, entries)) {
      if (auto bound = whole_st->bind(1, static_cast<std::int64_t>(sqlite3_column_int64(row, 4)));
          !bound) {
        return bound.failure();
      }
      auto found = whole_st->step();
      if (!found) return found.failure();
      Status counted;
      if (*found) counted = count_whole(whole_st->handle());
      whole_st->reset();
      if (!counted) return counted.failure();
      continue;
    }
    auto created_at = sql::column_text(row, 0);
    if (!created_at) return created_at.failure();
    count_run(entries, std::move(*created_at));
  }
  for (std::size_t i = 0; i < stats.size(); ++i) {
    if (last_run[i] != kNoRun) stats[i].last_considered_at = run_times[last_run[i]];
  }

  auto judged_st = db.prepare(
      "SELECT memory_id, judgment, COUNT(*) FROM memory_influence_assessments "
      "WHERE memory_id IS NOT NULL GROUP BY memory_id, judgment");
  if (!judged_st) return judged_st.failure();
  struct Judged {
    std::int64_t memory_id;
    std::string judgment;
    std::int64_t count;
  };
  auto judged = sql::query_rows(*judged_st, std::span<const sql::Param>{},
                                [](sqlite3_stmt* row) -> Result<Judged> {
                                  Judged j{};
                                  std::string error;
                                  if (!sql::read_column(row, 0, j.memory_id, error) ||
                                      !sql::read_column(row, 1, j.judgment, error) ||
                                      !sql::read_column(row, 2, j.count, error)) {
                                    return fail(std::move(error));
                                  }
                                  return j;
                                });
  if (!judged) return judged.failure();
  static const std::map<std::string, std::int64_t MemoryActivationStats::*, std::less<>> kFields = {
      {"helpful", &MemoryActivationStats::helpful_count},
      {"harmful", &MemoryActivationStats::harmful_count},
      {"irrelevant", &MemoryActivationStats::irrelevant_count},
      {"unclear", &MemoryActivationStats::unclear_count}};
  for (const Judged& j : *judged) {
    const std::uint32_t place = places.find(j.memory_id);
    const auto field = kFields.find(j.judgment);
    if (place == ItemPlaces::kNone || field == kFields.end()) continue;
    stats[place].*(field->second) = j.count;
  }
  return stats;
}

Result<MemoryInfluenceAssessment> create_memory_influence_assessment(
    const sql::Connection& db, const CreateMemoryInfluenceAssessmentRequest& req) {
  if (req.judgment != "helpful" && req.judgment != "harmful" && req.judgment != "irrelevant" &&
      req.judgment != "unclear") {
    return fail("Unsupported memory influence judgment: " + req.judgment);
  }

  auto run_st = db.prepare("SELECT request_json FROM runs WHERE id = ?1");
  if (!run_st) return run_st.failure();
  auto request_json = sql::query_single_row(*run_st, {req.ablation_run_id}, [](sqlite3_stmt* row) {
    return sql::column_optional_text(row, 0);
  });
  if (!request_json) return request_json.failure();

  std::optional<nlohmann::json> request;
  if (*request_json) {
    if (auto parsed = parse_stored_json(**request_json)) request = std::move(*parsed);
  }
  const nlohmann::json* provenance = request ? member(*request, "provenance") : nullptr;
  if (provenance == nullptr) return fail("Ablation run has no provenance record");

  std::int64_t parent = 0;
  const nlohmann::json* parent_member = member(*provenance, "parent_run_id");
  if (parent_member == nullptr || !json_as_i64(*parent_member, parent) ||
      parent != req.original_run_id) {
    return fail("Ablation run does not belong to the original run");
  }
  if (req.memory_id) {
    const nlohmann::json* removed = member(*provenance, "removed_memory");
    const nlohmann::json* removed_id = removed != nullptr ? member(*removed, "id") : nullptr;
    std::int64_t id = 0;
    if (removed_id == nullptr || !json_as_i64(*removed_id, id) || id != *req.memory_id) {
      return fail("Ablation provenance does not match the assessed memory");
    }
  }

  auto insert = db.prepare(
      "INSERT INTO memory_influence_assessments (memory_id, original_run_id, ablation_run_id, "
      "judgment, notes) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return insert.failure();
  const sql::Param params[] = {req.memory_id ? sql::Param{*req.memory_id} : sql::Param{nullptr},
                               req.original_run_id, req.ablation_run_id, req.judgment,
                               req.notes ? sql::Param{*req.notes} : sql::Param{nullptr}};
  if (auto bound = insert->bind_all(params); !bound) return bound.failure();
  if (auto ran = insert->run(); !ran) {
    if (ran.code() == FailureCode::constraint_unique) {
      return fail("This memory comparison already has an assessment");
    }
    return ran.failure();
  }
  auto read = db.prepare(
      "SELECT id, memory_id, original_run_id, ablation_run_id, judgment, notes, created_at "
      "FROM memory_influence_assessments WHERE id = last_insert_rowid()");
  if (!read) return read.failure();
  return sql::query_single_row(*read, {}, map_row<MemoryInfluenceAssessment>);
}

}  // namespace qm
