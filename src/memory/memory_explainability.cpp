#include "memory/memory_explainability.h"

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "memory/memory_json.h"
#include "storage/db.h"
#include "storage/sqlite.h"

namespace qm {
namespace {

struct RunTraceRow {
  std::string created_at;
  std::optional<std::string> request_json;
};

void count_trace_entry(const nlohmann::json& entry, const std::string& run_created_at,
                       std::map<std::int64_t, MemoryActivationStats>& stats) {
  if (!entry.is_object()) return;
  const auto id_member = entry.find("id");
  std::int64_t id = 0;
  if (id_member == entry.end() || !json_as_i64(*id_member, id)) return;
  const auto record = stats.find(id);
  if (record == stats.end()) return;
  MemoryActivationStats& s = record->second;
  ++s.considered_count;
  s.last_considered_at = run_created_at;

  const auto decision = entry.find("decision");
  const std::string* text = decision != entry.end() && decision->is_string()
                                ? decision->get_ptr<const std::string*>()
                                : nullptr;
  if (text != nullptr && text->starts_with("selected")) {
    ++s.selected_count;
    std::int64_t chars = 0;
    if (const auto estimated = entry.find("estimated_chars");
        estimated != entry.end() && json_as_i64(*estimated, chars)) {
      s.selected_chars += chars;
    }
  } else if (text != nullptr && *text == "suppressed") {
    ++s.suppressed_count;
  } else {
    ++s.excluded_count;
  }
}

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Result<std::vector<MemoryActivationStats>> get_memory_explainability_stats(
    const std::string& db_path) {
  auto db = open_runs_db(db_path);
  if (!db) return db.failure();

  std::map<std::int64_t, MemoryActivationStats> stats;
  auto ids_st = db->prepare("SELECT id FROM saved_memory_items ORDER BY id");
  if (!ids_st) return ids_st.failure();
  auto ids = sql::query_rows(*ids_st, std::span<const sql::Param>{},
                             [](sqlite3_stmt* row) { return sql::column_i64(row, 0); });
  if (!ids) return ids.failure();
  for (const std::int64_t id : *ids) stats[id].memory_id = id;

  auto runs_st = db->prepare(
      "SELECT created_at, request_json FROM runs WHERE request_json LIKE '%\"activation_trace\"%' "
      "ORDER BY id");
  if (!runs_st) return runs_st.failure();
  // Row by row, so only one run's JSON is held at a time.
  if (auto bound = runs_st->bind_all({}); !bound) return bound.failure();
  for (;;) {
    auto step = runs_st->step();
    if (!step) return step.failure();
    if (!*step) break;
    auto created_at = sql::column_text(runs_st->handle(), 0);
    if (!created_at) return created_at.failure();
    auto request_json = sql::column_optional_text(runs_st->handle(), 1);
    if (!request_json) return request_json.failure();
    if (!*request_json) continue;
    auto request = parse_stored_json(**request_json);
    if (!request) continue;
    const nlohmann::json* saved = member(*request, "saved_memory");
    const nlohmann::json* trace = saved != nullptr ? member(*saved, "activation_trace") : nullptr;
    if (trace == nullptr || !trace->is_array()) continue;
    for (const auto& entry : *trace) count_trace_entry(entry, *created_at, stats);
  }

  auto judged_st = db->prepare(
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
    const auto record = stats.find(j.memory_id);
    const auto field = kFields.find(j.judgment);
    if (record == stats.end() || field == kFields.end()) continue;
    record->second.*(field->second) = j.count;
  }

  std::vector<MemoryActivationStats> out;
  out.reserve(stats.size());
  for (auto& [id, s] : stats) out.push_back(std::move(s));
  return out;
}

Result<MemoryInfluenceAssessment> insert_influence_assessment(
    const std::filesystem::path& db_path, const CreateMemoryInfluenceAssessmentRequest& req) {
  if (req.judgment != "helpful" && req.judgment != "harmful" && req.judgment != "irrelevant" &&
      req.judgment != "unclear") {
    return fail("Unsupported memory influence judgment: " + req.judgment);
  }
  auto db = open_runs_db(db_path);
  if (!db) return db.failure();

  auto run_st = db->prepare("SELECT request_json FROM runs WHERE id = ?1");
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

  auto insert = db->prepare(
      "INSERT INTO memory_influence_assessments (memory_id, original_run_id, ablation_run_id, "
      "judgment, notes) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return insert.failure();
  const sql::Param params[] = {req.memory_id ? sql::Param{*req.memory_id} : sql::Param{nullptr},
                               req.original_run_id, req.ablation_run_id, req.judgment,
                               req.notes ? sql::Param{*req.notes} : sql::Param{nullptr}};
  if (auto bound = insert->bind_all(params); !bound) return bound.failure();
  if (auto ran = insert->run(); !ran) {
    if (ran.error().find("UNIQUE constraint failed") != std::string::npos) {
      return fail("This memory comparison already has an assessment");
    }
    return ran.failure();
  }
  auto read = db->prepare(
      "SELECT id, memory_id, original_run_id, ablation_run_id, judgment, notes, created_at "
      "FROM memory_influence_assessments WHERE id = last_insert_rowid()");
  if (!read) return read.failure();
  return sql::query_single_row(*read, {}, map_row<MemoryInfluenceAssessment>);
}

}  // namespace qm
