#include "memory/memory_explainability.h"

#include <limits>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "memory/memory_json.h"
#include "storage/record_rows.h"
#include "storage/sqlite.h"

namespace qm {
namespace {

// One trace entry as far as the statistics read it.
struct TraceEntry {
  bool is_object = false;
  std::optional<std::int64_t> id;
  std::optional<std::string> decision;  // none: missing or not a text
  std::optional<std::int64_t> estimated_chars;
};

// Reads `saved_memory.activation_trace` of a run's request JSON in one streaming pass, without
// building the document: run JSON is the bulk of what the statistics read. The entries count only
// when the whole text parses and the trace is a list, as with a parsed document (where a repeated
// key keeps its last value).
class TraceReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool found_list() const { return trace_is_list_; }
  std::vector<TraceEntry>& entries() { return entries_; }

  bool null() override { return scalar(Scalar{}); }
  bool boolean(bool) override { return scalar(Scalar{}); }
  bool number_integer(number_integer_t v) override { return scalar(Scalar{.integer = v}); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar(Scalar{});
    }
    return scalar(Scalar{.integer = static_cast<std::int64_t>(v)});
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Scalar{}); }
  bool string(string_t& v) override { return scalar(Scalar{.text = std::move(v)}); }
  bool binary(binary_t&) override { return scalar(Scalar{}); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    keys_.back() = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Scalar {
    std::optional<std::int64_t> integer;
    std::optional<std::string> text;
  };

  // Where the value about to start stands: 1 top object member, 2 saved_memory member, 3 trace
  // element, 4 entry member.
  int depth() const { return static_cast<int>(keys_.size()); }
  bool at_saved_memory() const {
    return depth() == 1 && top_is_object_ && keys_[0] == "saved_memory";
  }
  bool at_trace() const { return depth() == 2 && in_saved_ && keys_[1] == "activation_trace"; }

  // A value that is not a container, or a container opening, at the current place.
  void value_here(bool container, const Scalar* scalar) {
    if (at_saved_memory()) {
      // A later member of the same name replaces the earlier one.
      in_saved_ = false;
      trace_is_list_ = false;
      entries_.clear();
    } else if (at_trace()) {
      trace_is_list_ = false;
      entries_.clear();
    } else if (depth() == 3 && in_trace_) {
      entries_.emplace_back();
    } else if (depth() == 4 && in_trace_ && entry_open_) {
      TraceEntry& e = entries_.back();
      const std::string& k = keys_[3];
      if (k == "id") {
        e.id = !container && scalar->integer ? scalar->integer : std::nullopt;
      } else if (k == "decision") {
        e.decision = !container && scalar->text ? scalar->text : std::nullopt;
      } else if (k == "estimated_chars") {
        e.estimated_chars = !container && scalar->integer ? scalar->integer : std::nullopt;
      }
    }
  }

  bool scalar(const Scalar& v) {
    if (depth() > 0) value_here(false, &v);
    return true;
  }

  bool open(bool object) {
    if (depth() == 0) {
      top_is_object_ = object;
    } else {
      value_here(true, nullptr);
      if (object && at_saved_memory()) in_saved_ = true;
      if (!object && at_trace()) {
        in_trace_ = true;
        trace_is_list_ = true;
      }
      if (object && depth() == 3 && in_trace_) {
        entries_.back().is_object = true;
        entry_open_ = true;
      }
    }
    keys_.emplace_back();
    return true;
  }

  bool close() {
    keys_.pop_back();
    if (depth() == 3 && in_trace_) entry_open_ = false;
    if (depth() == 2 && in_trace_ && keys_[1] == "activation_trace") in_trace_ = false;
    if (depth() == 1 && in_saved_ && keys_[0] == "saved_memory") in_saved_ = false;
    return true;
  }

  std::vector<std::string> keys_;  // the current member name at each open level
  bool top_is_object_ = false;
  bool in_saved_ = false;
  bool in_trace_ = false;
  bool entry_open_ = false;
  bool trace_is_list_ = false;
  std::vector<TraceEntry> entries_;
};

void count_trace_entry(const TraceEntry& entry, const std::string& run_created_at,
                       std::map<std::int64_t, MemoryActivationStats>& stats) {
  if (!entry.is_object || !entry.id) return;
  const auto record = stats.find(*entry.id);
  if (record == stats.end()) return;
  MemoryActivationStats& s = record->second;
  ++s.considered_count;
  s.last_considered_at = run_created_at;
  if (entry.decision && entry.decision->starts_with("selected")) {
    ++s.selected_count;
    if (entry.estimated_chars) s.selected_chars += *entry.estimated_chars;
  } else if (entry.decision && *entry.decision == "suppressed") {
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
    const sql::Connection& db) {
  std::map<std::int64_t, MemoryActivationStats> stats;
  auto ids_st = db.prepare("SELECT id FROM saved_memory_items ORDER BY id");
  if (!ids_st) return ids_st.failure();
  auto ids = sql::query_rows(*ids_st, std::span<const sql::Param>{},
                             [](sqlite3_stmt* row) { return sql::column_i64(row, 0); });
  if (!ids) return ids.failure();
  for (const std::int64_t id : *ids) stats[id].memory_id = id;

  auto runs_st = db.prepare(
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
    TraceReader reader;
    bool parsed = false;
    try {
      parsed = nlohmann::json::sax_parse(**request_json, &reader);
    } catch (const nlohmann::json::exception&) {
      parsed = false;
    }
    if (!parsed || !reader.found_list()) continue;
    for (const auto& entry : reader.entries()) count_trace_entry(entry, *created_at, stats);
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
