/*
 * Keeps proposals in one table and appends what happens to them to a second one. Create and review
 * write both tables in one transaction: the proposal row first, then the action row through
 * insert_proposal_action, then the commit. A failing step returns before the commit. The list
 * functions only read, and leave the turning of rows into records to map_row.
 */
#include "memory/memory_proposals.h"

#include "memory/memory_json.h"
#include "memory/proposal_action_data.h"
#include "storage/record_rows.h"

namespace qm {
namespace {

// An absent text becomes SQL NULL, while a given but empty one stays an empty string.
sql::Param proposal_text_param(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return sql::Param{*text};
}

// Columns are read by position, so the SELECT in review_memory_proposal must keep status first and
// reviewed_at second.
Result<ProposalStateSnapshot> map_state(sqlite3_stmt* row) {
  ProposalStateSnapshot s;
  std::string error;
  if (!sql::read_column(row, 0, s.status, error) ||
      !sql::read_column(row, 1, s.reviewed_at, error)) {
    return fail(std::move(error));
  }
  return s;
}

}  // namespace

Result<std::int64_t> insert_proposal_action(const sql::Connection& db, std::int64_t proposal_id,
                                            std::string_view action,
                                            const std::optional<std::string>& actor,
                                            const std::optional<std::string>& notes,
                                            const std::optional<nlohmann::json>& data) {
  auto st = db.prepare(
      "INSERT INTO memory_proposal_actions (proposal_id, action, actor, notes, data_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!st) return st.failure();
  // Position in this array gives the placeholder: the first entry binds ?1, the fifth ?5.
  const sql::Param params[] = {proposal_id, std::string(action), proposal_text_param(actor),
                               proposal_text_param(notes),
                               data ? sql::Param{compact_json_text(*data)} : sql::Param{nullptr}};
  if (auto bound = st->bind_all(params); !bound) return bound.failure();
  if (auto ran = st->run(); !ran) return ran.failure();
  return db.last_insert_rowid();
}

Result<std::int64_t> create_memory_proposal(const sql::Connection& db,
                                            const CreateMemoryProposalRequest& req) {
  auto tx = sql::Transaction::begin(db);
  if (!tx) return tx.failure();
  // Status and the two times are not named in the insert, so a new row takes whatever the table
  // gives them.
  auto st = db.prepare(
      "INSERT INTO memory_proposals (proposal_type, source_run_id, target_scope, payload_json) "
      "VALUES (?1, ?2, ?3, ?4)");
  if (!st) return st.failure();
  std::vector<sql::Param> params;
  params.reserve(4);
  params.emplace_back(req.proposal_type);
  if (req.source_run_id) {
    params.emplace_back(*req.source_run_id);
  } else {
    params.emplace_back(nullptr);
  }
  params.emplace_back(req.target_scope);
  params.emplace_back(req.payload_json);
  if (auto bound = st->bind_all(params); !bound) return bound.failure();
  if (auto ran = st->run(); !ran) return ran.failure();
  // Taken before the action is written, because that insert moves the connection's last rowid on
  // to the action's own id.
  const std::int64_t id = db.last_insert_rowid();

  // The run id starts as null so that its key is present in the audit data even when no run was
  // named.
  nlohmann::json data = {{"proposal_type", req.proposal_type},
                         {"source_run_id", nullptr},
                         {"target_scope", req.target_scope}};
  if (req.source_run_id) data["source_run_id"] = *req.source_run_id;
  if (auto action = insert_proposal_action(db, id, "create", std::string("system"),
                                           std::string("proposal created"), data);
      !action) {
    return action.failure();
  }
  if (auto s = tx->commit(); !s) return s.failure();
  return id;
}

Result<std::vector<MemoryProposal>> list_memory_proposals(const sql::Connection& db,
                                                          const ListMemoryProposalsRequest& req) {
  std::string where;
  std::vector<sql::Param> params;
  params.reserve(16);
  // Clause and value are added together because the plain ? marks are numbered from left to right.
  // With status and source_run_id given, the text is "WHERE status = ? AND source_run_id = ?" and
  // the values follow in that order, then limit and offset.
  const auto add = [&](std::string_view clause, sql::Param value) {
    where += where.empty() ? "WHERE " : " AND ";
    where += clause;
    params.emplace_back(std::move(value));
  };
  if (req.status) add("status = ?", *req.status);
  if (req.proposal_type) add("proposal_type = ?", *req.proposal_type);
  if (req.target_scope) add("target_scope = ?", *req.target_scope);
  if (req.actor) {
    // EXISTS yields a proposal once, however many of its actions the actor took; a join would
    // repeat it.
    add("EXISTS (SELECT 1 FROM memory_proposal_actions a "
        "WHERE a.proposal_id = memory_proposals.id AND a.actor = ?)",
        *req.actor);
  }
  if (req.created_from) add("created_at >= ?", *req.created_from);
  if (req.created_to) add("created_at <= ?", *req.created_to);
  if (req.source_run_id) add("source_run_id = ?", *req.source_run_id);
  // These must come after the filters, since their marks stand last in the text. SQLite reads a
  // negative LIMIT as no upper bound.
  params.emplace_back(req.limit.value_or(100));
  params.emplace_back(req.offset.value_or(0));

  std::string text =
      "SELECT id, proposal_type, source_run_id, target_scope, payload_json, status, created_at, "
      "reviewed_at FROM memory_proposals ";
  text += where;
  text += " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?";
  auto st = db.prepare(text);
  if (!st) return st.failure();
  return sql::query_rows(*st, params, map_row<MemoryProposal>);
}

Status review_memory_proposal(const sql::Connection& db, std::int64_t proposal_id,
                              const ReviewMemoryProposalRequest& req) {
  // Checked before the transaction opens, so a wrong status touches nothing.
  if (req.status != "accepted" && req.status != "rejected") {
    return fail("ERR_INVALID_STATUS: status must be accepted|rejected");
  }
  auto tx = sql::Transaction::begin(db);
  if (!tx) return tx.failure();

  // The old state must be read before the update, which overwrites both columns. A second review
  // replaces them again, and the earlier values live on in previous_state.
  auto read = db.prepare("SELECT status, reviewed_at FROM memory_proposals WHERE id = ?1");
  if (!read) return read.failure();
  auto previous = sql::optional_row(sql::query_single_row(*read, {proposal_id}, map_state));
  if (!previous) return previous.failure();
  // An unknown id shows up here as an empty optional; the UPDATE alone would match no row and
  // still succeed.
  if (!*previous) return fail(std::string(kProposalNotFound));

  auto update = db.prepare(
      "UPDATE memory_proposals SET status = ?1, "
      "reviewed_at = (strftime('%Y-%m-%dT%H:%M:%fZ','now')) WHERE id = ?2");
  if (!update) return update.failure();
  const sql::Param params[] = {req.status, proposal_id};
  if (auto bound = update->bind_all(params); !bound) return bound;
  if (auto ran = update->run(); !ran) return ran;

  // "set_now" is stored as a literal word: SQLite computes the review time inside the update and
  // it is not read back here.
  const nlohmann::json data = {{"next_state", {{"reviewed_at", "set_now"}, {"status", req.status}}},
                               {"previous_state", write_proposal_state_snapshot(**previous)}};
  // The status becomes part of the action's name, as in "review:accepted".
  if (auto action = insert_proposal_action(db, proposal_id, "review:" + req.status, req.actor,
                                           req.notes, data);
      !action) {
    return action.failure();
  }
  return tx->commit();
}

Result<std::vector<MemoryProposalAction>> list_memory_proposal_actions(const sql::Connection& db,
                                                                       std::int64_t proposal_id) {
  auto st = db.prepare(
      "SELECT id, proposal_id, action, actor, notes, data_json, created_at "
      "FROM memory_proposal_actions WHERE proposal_id = ?1 ORDER BY created_at DESC, id DESC");
  if (!st) return st.failure();
  return sql::query_rows(*st, {proposal_id}, map_row<MemoryProposalAction>);
}

Result<std::vector<ProposalActorCount>> list_memory_proposal_actors(const sql::Connection& db) {
  // TRIM only filters out blank names; grouping uses the stored text, so "ann" and "ann " are
  // counted apart.
  auto st = db.prepare(
      "SELECT actor, COUNT(*) AS count FROM memory_proposal_actions "
      "WHERE actor IS NOT NULL AND TRIM(actor) <> '' GROUP BY actor ORDER BY actor ASC");
  if (!st) return st.failure();
  return sql::query_rows(*st, std::span<const sql::Param>{}, map_row<ProposalActorCount>);
}

}  // namespace qm
