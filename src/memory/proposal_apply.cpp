/*
 * Moves a memory proposal to applied and back, keeping an action row for each move. An apply reads
 * the proposal, checks its status, updates the row, creates the item when the type is
 * saved_memory, and records the state before and after. A revert finds the latest apply action,
 * parses that record and writes the earlier state back. The two halves meet only in the stored
 * action data, so a change to what apply writes must stay readable by revert. Each half opens a
 * transaction first and commits last, so a failure on the way commits nothing.
 */
#include "memory/proposal_apply.h"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory/conflict_policy.h"
#include "memory/memory_json.h"
#include "memory/memory_proposals.h"
#include "memory/memory_text.h"
#include "memory/proposal_action_data.h"
#include "memory/saved_memory_decisions.h"
#include "memory/saved_memory_rules.h"
#include "storage/sqlite.h"

namespace qm {
namespace {

// The proposal as it stood before the apply. Its status and reviewed_at become the previous_state
// that a revert restores, so it has to be read before the row is updated.
struct ProposalForApply {
  std::string status;
  std::optional<std::string> reviewed_at;
  std::string proposal_type;
  std::string target_scope;
  std::optional<std::int64_t> source_run_id;
  std::string payload_json;
};

// A missing proposal is a success holding an empty optional, which lets the caller answer "not
// found" apart from a database failure.
Result<std::optional<ProposalForApply>> query_proposal_for_apply_row(const sql::Connection& db,
                                                                     std::int64_t id) {
  auto st = db.prepare(
      "SELECT status, reviewed_at, proposal_type, target_scope, source_run_id, payload_json "
      "FROM memory_proposals WHERE id = ?1");
  if (!st) return st.failure();
  return sql::optional_row(
      sql::query_single_row(*st, {id}, [](sqlite3_stmt* row) -> Result<ProposalForApply> {
        ProposalForApply p;
        std::string error;
        // The indexes follow the column order of the SELECT above; a column added in the middle
        // shifts those after it.
        if (!sql::read_column(row, 0, p.status, error) ||
            !sql::read_column(row, 1, p.reviewed_at, error) ||
            !sql::read_column(row, 2, p.proposal_type, error) ||
            !sql::read_column(row, 3, p.target_scope, error) ||
            !sql::read_column(row, 4, p.source_run_id, error) ||
            !sql::read_column(row, 5, p.payload_json, error)) {
          return fail(std::move(error));
        }
        return p;
      }));
}

// The item a `saved_memory` payload describes, checked as every writer of items checks it.
struct ProposedItem {
  std::string type;
  std::string scope;
  std::optional<std::int64_t> scope_id;
  std::string key;
  std::string value;
  std::optional<double> confidence;
  std::optional<std::string> tags;
};

// Refuses a member that is absent, null or not a string. An empty string passes, because blank
// keys and values are refused later with their own messages.
Result<std::string> required_text(const nlohmann::json& item, const char* name) {
  const auto it = item.find(name);
  if (it == item.end() || !it->is_string()) {
    return fail(std::string("ERR_INVALID_PAYLOAD: memory_item.") + name + " is required");
  }
  return it->get<std::string>();
}

// Tags as the thread review writes them (a list of texts, joined with ",") or as the message
// dialog writes them (one comma-separated text, kept as it is). Either is stored only when it
// holds something other than blanks.
std::optional<std::string> proposed_tags(const nlohmann::json& item) {
  const auto it = item.find("tags");
  if (it == item.end()) return std::nullopt;
  std::string joined;
  if (it->is_array()) {
    bool first = true;
    for (const auto& element : *it) {
      // Elements that are not text are skipped without a gap: ["a", 1, "b"] becomes "a,b".
      if (!element.is_string()) continue;
      // The flag, not an empty `joined`, decides on the comma, so an empty first element keeps its
      // place: ["", "b"] becomes ",b".
      if (!first) joined += ",";
      joined += element.get<std::string>();
      first = false;
    }
  } else if (it->is_string()) {
    joined = it->get<std::string>();
  } else {
    return std::nullopt;
  }
  if (is_blank(joined)) return std::nullopt;
  return joined;
}

// All four required texts are read before any of them is checked, so a missing value is reported
// ahead of an unknown type. The checks then run in the order type, scope, key, value and scope id,
// and the first failure is the answer.
Result<ProposedItem> read_proposed_item(const nlohmann::json& payload) {
  const nlohmann::json* item = nullptr;
  if (payload.is_object()) {
    if (const auto it = payload.find("memory_item"); it != payload.end() && it->is_object()) {
      // Points into `payload`, which therefore has to outlive every use of `item`.
      item = &*it;
    }
  }
  if (item == nullptr)
    return fail("ERR_INVALID_PAYLOAD: saved_memory proposal missing memory_item");

  ProposedItem p;
  auto type = required_text(*item, "type");
  if (!type) return type.failure();
  auto scope = required_text(*item, "scope");
  if (!scope) return scope.failure();
  if (const auto it = item->find("scope_id"); it != item->end()) {
    std::int64_t id = 0;
    // A scope_id that cannot be read as an integer counts as absent: a project or thread item then
    // fails the scope-id rule below, while a global item passes it.
    if (json_as_i64(*it, id)) p.scope_id = id;
  }
  auto key = required_text(*item, "key");
  if (!key) return key.failure();
  auto value = required_text(*item, "value");
  if (!value) return value.failure();
  p.type = std::move(*type);
  p.scope = std::move(*scope);
  p.key = std::move(*key);
  p.value = std::move(*value);

  if (auto s = validate_memory_type(p.type); !s) return s.failure();
  if (auto s = validate_memory_scope(p.scope); !s) return s.failure();
  if (is_blank(p.key)) return fail(std::string(kEmptyKey));
  if (is_blank(p.value)) return fail(std::string(kEmptyValue));
  if (auto s = validate_scope_id_rule(p.scope, p.scope_id); !s) return s.failure();

  // A confidence that is not a number is dropped and stored as NULL; it does not refuse the
  // proposal.
  if (const auto it = item->find("confidence"); it != item->end() && it->is_number()) {
    p.confidence = it->get<double>();
  }
  p.tags = proposed_tags(*item);
  return p;
}

// Gives JSON null both for an absent member and for a payload that is not an object, so the
// decision details keep the same keys whatever the payload holds.
nlohmann::json member_or_null(const nlohmann::json& payload, const char* name) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(name);
  return it == payload.end() ? nlohmann::json(nullptr) : *it;
}

// Creates the proposal's item with its conflict policy and decision; answers the new id.
Result<std::int64_t> create_item_from_proposal(const sql::Connection& db, std::int64_t proposal_id,
                                               const std::string& payload_json) {
  // The payload is parsed and checked before the first statement of this function, so a bad
  // payload fails without inserting an item.
  auto payload = parse_stored_json(payload_json);
  if (!payload) {
    return fail("ERR_INVALID_PAYLOAD: proposal payload is not valid JSON: " + payload.error());
  }
  auto item = read_proposed_item(*payload);
  if (!item) return item.failure();

  // The new item is active and not pinned whatever the payload says. Its source_kind and source_id
  // lead back to the proposal.
  auto st = db.prepare(
      "INSERT INTO saved_memory_items (type, scope, scope_id, key, value, confidence, status, "
      "source_kind, source_id, tags, pinned) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'active', 'memory_proposal', ?7, ?8, 0)");
  if (!st) return st.failure();
  const sql::Param params[] = {
      item->type,
      item->scope,
      item->scope_id ? sql::Param{*item->scope_id} : sql::Param{nullptr},
      item->key,
      item->value,
      item->confidence ? sql::Param{*item->confidence} : sql::Param{nullptr},
      proposal_id,
      item->tags ? sql::Param{*item->tags} : sql::Param{nullptr}};
  if (auto bound = st->bind_all(params); !bound) return bound.failure();
  if (auto ran = st->run(); !ran) return ran.failure();
  // Has to be read right after the insert: the decision written below is another insert on the
  // same connection and would replace the value.
  const std::int64_t item_id = db.last_insert_rowid();

  // The policy needs the stored item's id, so it runs after the insert, and the decision comes
  // after the policy because it records which items were deprecated.
  auto deprecated = resolve_saved_memory_conflicts(db, item_id, "apply_saved_memory_proposal");
  if (!deprecated) return deprecated.failure();
  const nlohmann::json details = {
      {"conflicts_deprecated", *deprecated},
      {"evidence", member_or_null(*payload, "evidence")},
      {"proposal_id", proposal_id},
      {"proposal_kind", member_or_null(*payload, "kind")},
      {"source_message_id", member_or_null(*payload, "source_message_id")},
      {"source_thread_id", member_or_null(*payload, "source_thread_id")}};
  if (auto s = insert_saved_memory_decision(db, item_id, "created_from_proposal",
                                            "Created from an accepted/applied memory proposal.",
                                            details);
      !s) {
    return s.failure();
  }
  return item_id;
}

// Runs one statement that returns no rows and passes on the first failure. An UPDATE that matches
// no row still succeeds, so callers must already know that the row exists.
Status run_with_params(const sql::Connection& db, std::string_view text,
                       std::span<const sql::Param> params) {
  auto st = db.prepare(text);
  if (!st) return st.failure();
  if (auto bound = st->bind_all(params); !bound) return bound;
  return st->run();
}

}  // namespace

Status apply_memory_proposal(const sql::Connection& db, std::int64_t proposal_id,
                             const ApplyMemoryProposalRequest& req) {
  // Opened before the read, so the status checks and the writes that depend on them belong to the
  // same transaction.
  auto tx = sql::Transaction::begin(db);
  if (!tx) return tx.failure();

  auto proposal = query_proposal_for_apply_row(db, proposal_id);
  if (!proposal) return proposal.failure();
  if (!*proposal) return fail(std::string(kProposalNotFound));
  // Refers into `proposal` and keeps the values read before the UPDATE, which the action data
  // below relies on.
  const ProposalForApply& p = **proposal;
  if (p.status == "rejected") return fail("ERR_INVALID_STATE: rejected proposal cannot be applied");
  if (p.status == "applied") return fail("ERR_INVALID_STATE: proposal already applied");
  const bool saved_memory = p.proposal_type == "saved_memory";
  // Only saved_memory proposals need acceptance first; other types can be applied from any status
  // except rejected and applied.
  if (saved_memory && p.status != "accepted") {
    return fail("ERR_INVALID_STATE: saved memory proposals must be accepted before apply");
  }

  const sql::Param id[] = {proposal_id};
  // COALESCE keeps a review time that is already there and sets the current UTC time only when it
  // is NULL. The row's final reviewed_at is thus not known here, which is why next_state records
  // the rule instead of a time.
  if (auto s = run_with_params(
          db,
          "UPDATE memory_proposals SET status = 'applied', "
          "reviewed_at = COALESCE(reviewed_at, (strftime('%Y-%m-%dT%H:%M:%fZ','now'))) "
          "WHERE id = ?1",
          id);
      !s) {
    return s;
  }

  // Stays empty for other proposal types, and the action then records an empty list of created
  // items.
  std::vector<std::int64_t> created;
  if (saved_memory) {
    auto item_id = create_item_from_proposal(db, proposal_id, p.payload_json);
    if (!item_id) return item_id.failure();
    created.push_back(*item_id);
  }

  ApplyActionData data;
  // For a proposal accepted but without a review time this holds "accepted" and no reviewed_at,
  // and a revert puts exactly that pair back.
  data.previous_state = {p.status, p.reviewed_at};
  data.next_state = {"applied", std::string(kSetNowOrExisting)};
  data.proposal_type = p.proposal_type;
  data.target_scope = p.target_scope;
  data.source_run_id = p.source_run_id;
  data.created_saved_memory_item_ids = std::move(created);
  if (auto action = insert_proposal_action(db, proposal_id, "apply", req.actor, req.notes,
                                           write_apply_action_data(data));
      !action) {
    return action.failure();
  }
  return tx->commit();
}

namespace {

// The apply action to undo. Its data_json is optional so that a NULL column gets its own refusal
// instead of a read error.
struct LatestApply {
  std::int64_t id = 0;
  std::optional<std::string> data_json;
};

// Whether an earlier revert names this apply action; unreadable revert rows are skipped.
Result<bool> apply_already_reverted(const sql::Connection& db, std::int64_t proposal_id,
                                    std::int64_t apply_action_id) {
  auto st = db.prepare(
      "SELECT data_json FROM memory_proposal_actions WHERE proposal_id = ?1 "
      "AND action = 'revert_apply' ORDER BY created_at DESC, id DESC");
  if (!st) return st.failure();
  auto rows = sql::query_rows(*st, {proposal_id},
                              [](sqlite3_stmt* row) { return sql::column_optional_text(row, 0); });
  if (!rows) return rows.failure();
  // A row counts only when its data is a JSON object whose apply_action_id reads as an integer;
  // with apply action 7, a revert row holding {"apply_action_id": 7} answers true.
  for (const auto& text : *rows) {
    if (!text) continue;
    auto data = parse_stored_json(*text);
    if (!data || !data->is_object()) continue;
    const auto it = data->find("apply_action_id");
    std::int64_t named = 0;
    if (it == data->end() || !json_as_i64(*it, named)) continue;
    if (named == apply_action_id) return true;
  }
  return false;
}

}  // namespace

Status revert_memory_proposal(const sql::Connection& db, std::int64_t proposal_id,
                              const RevertMemoryProposalRequest& req) {
  auto tx = sql::Transaction::begin(db);
  if (!tx) return tx.failure();

  auto status_st = db.prepare("SELECT status FROM memory_proposals WHERE id = ?1");
  if (!status_st) return status_st.failure();
  auto status = sql::optional_row(sql::query_single_row(
      *status_st, {proposal_id}, [](sqlite3_stmt* row) { return sql::column_text(row, 0); }));
  if (!status) return status.failure();
  if (!*status) return fail(std::string(kProposalNotFound));
  // Also stops a second revert in a row, since the first one has put the earlier status back.
  if (**status != "applied")
    return fail("ERR_INVALID_STATE: only applied proposals can be reverted");

  // The id settles ties between actions with the same created_at: of ids 7 and 9, action 9 is the
  // latest.
  auto latest_st = db.prepare(
      "SELECT id, data_json FROM memory_proposal_actions WHERE proposal_id = ?1 "
      "AND action = 'apply' ORDER BY created_at DESC, id DESC LIMIT 1");
  if (!latest_st) return latest_st.failure();
  auto latest = sql::optional_row(sql::query_single_row(
      *latest_st, {proposal_id}, [](sqlite3_stmt* row) -> Result<LatestApply> {
        LatestApply a;
        std::string error;
        if (!sql::read_column(row, 0, a.id, error) ||
            !sql::read_column(row, 1, a.data_json, error)) {
          return fail(std::move(error));
        }
        return a;
      }));
  if (!latest) return latest.failure();
  if (!*latest) return fail("ERR_INVALID_STATE: no apply action found to revert");
  if (!(*latest)->data_json) return fail("ERR_INVALID_STATE: apply action missing data_json");
  // Without a readable snapshot there is no state to restore, so the revert stops before it writes
  // anything.
  auto snapshot = read_apply_action_data(*(*latest)->data_json);
  if (!snapshot) return fail("ERR_INVALID_STATE: bad apply snapshot: " + snapshot.error());

  // Covers a proposal whose status is "applied" again without a newer apply action: the snapshot
  // of one apply is restored at most once.
  auto reverted = apply_already_reverted(db, proposal_id, (*latest)->id);
  if (!reverted) return reverted.failure();
  if (*reverted) return fail("ERR_INVALID_STATE: latest apply already reverted");

  const ProposalStateSnapshot& restored = snapshot->previous_state;
  // An absent review time is written as NULL, which takes back the time that the apply had set.
  const sql::Param params[] = {
      restored.status,
      restored.reviewed_at ? sql::Param{*restored.reviewed_at} : sql::Param{nullptr}, proposal_id};
  if (auto s = run_with_params(
          db, "UPDATE memory_proposals SET status = ?1, reviewed_at = ?2 WHERE id = ?3", params);
      !s) {
    return s;
  }
  // Seen from the revert, the previous state is the one the apply had produced, so the snapshot's
  // next_state goes there. Reverting apply action 7 of an accepted proposal records
  // apply_action_id 7, previous status "applied" and restored status "accepted". The reviewed_at
  // in previous_state is the rule word, not a time.
  const nlohmann::json data = {
      {"apply_action_id", (*latest)->id},
      {"previous_state", write_proposal_state_snapshot(snapshot->next_state)},
      {"restored_state", write_proposal_state_snapshot(restored)}};
  if (auto action =
          insert_proposal_action(db, proposal_id, "revert_apply", req.actor, req.notes, data);
      !action) {
    return action.failure();
  }
  return tx->commit();
}

}  // namespace qm
