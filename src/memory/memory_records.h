/*
 * Plain value types that carry the memory commands' data, each paired with a QM_RECORD list of its
 * members that the generic record code works from. Rows become answers through map_row, and
 * answers become value trees through to_json_value. The list is written by hand: a member added to
 * a struct is compared by the defaulted operator== at once, but is a field of the record only when
 * listed too. Optional members keep "not given" apart from zero, false and empty text.
 */
#pragma once
// The records of the memory commands: the answers they give (written only) and the requests
// they take under `req` (read in object or array form).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.h"

namespace qm {

// ---- answers ---------------------------------------------------------------------------------

struct MemoryProposal {
  std::int64_t id = 0;
  std::string proposal_type;
  // Empty when the create request named no run; the column then holds NULL.
  std::optional<std::int64_t> source_run_id;
  std::string target_scope;
  // JSON kept as text: create_memory_proposal stores it as given, without parsing it.
  std::string payload_json;
  // Review writes "accepted" or "rejected" here.
  std::string status;
  std::string created_at;
  // Review sets it from SQLite's clock in UTC with milliseconds, in the form
  // YYYY-MM-DDTHH:MM:SS.SSSZ.
  std::optional<std::string> reviewed_at;
  bool operator==(const MemoryProposal&) const = default;
};
// The SELECT in list_memory_proposals names its columns in this same order; change the two
// together.
QM_RECORD(MemoryProposal, "MemoryProposal", QM_FIELD(id), QM_FIELD(proposal_type),
          QM_FIELD(source_run_id), QM_FIELD(target_scope), QM_FIELD(payload_json), QM_FIELD(status),
          QM_FIELD(created_at), QM_FIELD(reviewed_at))

struct MemoryProposalAction {
  std::int64_t id = 0;
  std::int64_t proposal_id = 0;
  // Holds "create" for a new proposal and "review:" plus the new status for a review, for example
  // "review:rejected".
  std::string action;
  // Creation records "system"; a review records the request's actor, or NULL when none was given.
  std::optional<std::string> actor;
  std::optional<std::string> notes;
  // Compact JSON text whose shape depends on the action: a create row holds the proposal's type,
  // run and scope, a review row holds previous_state and next_state.
  std::optional<std::string> data_json;
  std::string created_at;
  bool operator==(const MemoryProposalAction&) const = default;
};
QM_RECORD(MemoryProposalAction, "MemoryProposalAction", QM_FIELD(id), QM_FIELD(proposal_id),
          QM_FIELD(action), QM_FIELD(actor), QM_FIELD(notes), QM_FIELD(data_json),
          QM_FIELD(created_at))

struct ProposalActorCount {
  std::string actor;
  // Counts action rows, not proposals: an actor who reviewed one proposal twice counts 2.
  std::int64_t count = 0;
  bool operator==(const ProposalActorCount&) const = default;
};
QM_RECORD(ProposalActorCount, "ProposalActorCount", QM_FIELD(actor), QM_FIELD(count))

struct SavedMemoryItem {
  std::int64_t id = 0;
  std::string type;
  std::string scope;
  std::optional<std::int64_t> scope_id;
  std::string key;
  std::string value;
  // Empty means that no confidence was given, which differs from a confidence of 0.
  std::optional<double> confidence;
  std::string status;
  std::string source_kind;
  std::optional<std::int64_t> source_id;
  std::optional<std::string> tags;
  // Weighed anew at each injection, because the passing of this moment changes no row and so
  // leaves the connection's kept items in place.
  std::optional<std::string> expires_at;
  bool pinned = false;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_confirmed_at;
  bool operator==(const SavedMemoryItem&) const = default;
};
QM_RECORD(SavedMemoryItem, "SavedMemoryItem", QM_FIELD(id), QM_FIELD(type), QM_FIELD(scope),
          QM_FIELD(scope_id), QM_FIELD(key), QM_FIELD(value), QM_FIELD(confidence),
          QM_FIELD(status), QM_FIELD(source_kind), QM_FIELD(source_id), QM_FIELD(tags),
          QM_FIELD(expires_at), QM_FIELD(pinned), QM_FIELD(created_at), QM_FIELD(updated_at),
          QM_FIELD(last_confirmed_at))

struct SavedMemoryDecision {
  std::int64_t id = 0;
  std::int64_t item_id = 0;
  std::string action;
  std::string summary;
  // JSON as text, like the data of a proposal action; a reader has to parse it.
  std::optional<std::string> data_json;
  std::string created_at;
  bool operator==(const SavedMemoryDecision&) const = default;
};
QM_RECORD(SavedMemoryDecision, "SavedMemoryDecision", QM_FIELD(id), QM_FIELD(item_id),
          QM_FIELD(action), QM_FIELD(summary), QM_FIELD(data_json), QM_FIELD(created_at))

struct InjectionCandidate {
  std::int64_t id = 0;
  std::string type;
  std::string scope;
  std::optional<std::int64_t> scope_id;
  std::string key;
  // Holds a preview only; the full text is in SavedMemoryItem's value.
  std::string value_preview;
  std::optional<double> confidence;
  bool pinned = false;
  bool operator==(const InjectionCandidate&) const = default;
};
QM_RECORD(InjectionCandidate, "InjectionCandidate", QM_FIELD(id), QM_FIELD(type), QM_FIELD(scope),
          QM_FIELD(scope_id), QM_FIELD(key), QM_FIELD(value_preview), QM_FIELD(confidence),
          QM_FIELD(pinned))

// The candidate's eight fields, then what became of the item.
struct InjectionTraceItem {
  // The shared fields are repeated rather than nested, so an entry is one flat object. A field
  // added to the candidate must be added here by hand.
  std::int64_t id = 0;
  std::string type;
  std::string scope;
  std::optional<std::int64_t> scope_id;
  std::string key;
  std::string value_preview;
  std::optional<double> confidence;
  bool pinned = false;
  // Decision and reason are plain texts that stored runs already contain, so changing a wording
  // separates new runs from old ones in the statistics.
  std::string decision;
  std::string reason;
  // Optional, so that an entry without a rank is not mistaken for one ranked 0.
  std::optional<std::int64_t> selection_rank;
  // Counts Unicode scalar values, not bytes: "é" is 1 here though it takes 2 bytes in UTF-8.
  std::int64_t estimated_chars = 0;
  bool operator==(const InjectionTraceItem&) const = default;
};
QM_RECORD(InjectionTraceItem, "InjectionTraceItem", QM_FIELD(id), QM_FIELD(type), QM_FIELD(scope),
          QM_FIELD(scope_id), QM_FIELD(key), QM_FIELD(value_preview), QM_FIELD(confidence),
          QM_FIELD(pinned), QM_FIELD(decision), QM_FIELD(reason), QM_FIELD(selection_rank),
          QM_FIELD(estimated_chars))

struct SavedMemoryInjection {
  std::string payload;
  std::vector<std::int64_t> item_ids;
  std::int64_t selected_count = 0;
  // Derived from bytes, unlike total_chars, so for text outside ASCII the two do not grow in step.
  std::int64_t token_estimate = 0;
  std::int64_t total_chars = 0;
  bool truncated = false;
  std::int64_t max_items = 0;
  std::int64_t max_chars = 0;
  // The candidates carry no decision or reason; those are in activation_trace, which also covers
  // the items left out.
  std::vector<InjectionCandidate> items;
  std::int64_t considered_count = 0;
  std::int64_t excluded_count = 0;
  std::vector<InjectionTraceItem> activation_trace;
  bool operator==(const SavedMemoryInjection&) const = default;
};
// json_size_hint adds up these texts by hand, so a new text member belongs in its sums as well.
// For an injection with nothing in it the hint is 272: a base of 256 plus a sixteenth of that for
// escapes.
QM_RECORD(SavedMemoryInjection, "SavedMemoryInjection", QM_FIELD(payload), QM_FIELD(item_ids),
          QM_FIELD(selected_count), QM_FIELD(token_estimate), QM_FIELD(total_chars),
          QM_FIELD(truncated), QM_FIELD(max_items), QM_FIELD(max_chars), QM_FIELD(items),
          QM_FIELD(considered_count), QM_FIELD(excluded_count), QM_FIELD(activation_trace))
// Its text, with one trace entry per item read, runs to megabytes.
std::size_t json_size_hint(const SavedMemoryInjection& injection);

// Totals for one memory item: how often it was weighed and with what outcome, and how its
// influence was judged. Counts start at 0 and the time starts empty, so a fresh value already
// describes an item with no recorded use.
struct MemoryActivationStats {
  std::int64_t memory_id = 0;
  std::int64_t considered_count = 0;
  std::int64_t selected_count = 0;
  std::int64_t excluded_count = 0;
  std::int64_t suppressed_count = 0;
  std::int64_t selected_chars = 0;
  std::optional<std::string> last_considered_at;
  std::int64_t helpful_count = 0;
  std::int64_t harmful_count = 0;
  std::int64_t irrelevant_count = 0;
  std::int64_t unclear_count = 0;
  bool operator==(const MemoryActivationStats&) const = default;
};
QM_RECORD(MemoryActivationStats, "MemoryActivationStats", QM_FIELD(memory_id),
          QM_FIELD(considered_count), QM_FIELD(selected_count), QM_FIELD(excluded_count),
          QM_FIELD(suppressed_count), QM_FIELD(selected_chars), QM_FIELD(last_considered_at),
          QM_FIELD(helpful_count), QM_FIELD(harmful_count), QM_FIELD(irrelevant_count),
          QM_FIELD(unclear_count))

struct MemoryInfluenceAssessment {
  std::int64_t id = 0;
  // May be empty, while the two run ids are plain integers: an assessment names a pair of runs
  // even when it names no memory.
  std::optional<std::int64_t> memory_id;
  std::int64_t original_run_id = 0;
  std::int64_t ablation_run_id = 0;
  std::string judgment;
  std::optional<std::string> notes;
  std::string created_at;
  bool operator==(const MemoryInfluenceAssessment&) const = default;
};
QM_RECORD(MemoryInfluenceAssessment, "MemoryInfluenceAssessment", QM_FIELD(id), QM_FIELD(memory_id),
          QM_FIELD(original_run_id), QM_FIELD(ablation_run_id), QM_FIELD(judgment), QM_FIELD(notes),
          QM_FIELD(created_at))

struct MemoryConflict {
  // Key, scope and scope_id together say where the items clash; an empty scope_id is part of that
  // identity.
  std::string key;
  std::string scope;
  std::optional<std::int64_t> scope_id;
  std::vector<std::int64_t> item_ids;
  // Nothing in the record ties this list to item_ids in length or order, so do not pair the two by
  // index on the strength of this type.
  std::vector<std::string> values;
  bool operator==(const MemoryConflict&) const = default;
};
QM_RECORD(MemoryConflict, "MemoryConflict", QM_FIELD(key), QM_FIELD(scope), QM_FIELD(scope_id),
          QM_FIELD(item_ids), QM_FIELD(values))

struct MemoryHealthExport {
  std::int64_t active_count = 0;
  std::int64_t deprecated_count = 0;
  std::int64_t pending_proposal_count = 0;
  std::int64_t old_unconfirmed_count = 0;
  // Held beside the list rather than computed from it, so the code that fills the record must set
  // both.
  std::int64_t conflict_count = 0;
  std::vector<MemoryConflict> conflicts;
  bool operator==(const MemoryHealthExport&) const = default;
};
QM_RECORD(MemoryHealthExport, "MemoryHealthExport", QM_FIELD(active_count),
          QM_FIELD(deprecated_count), QM_FIELD(pending_proposal_count),
          QM_FIELD(old_unconfirmed_count), QM_FIELD(conflict_count), QM_FIELD(conflicts))

struct ThreadReviewResult {
  // Unsigned, unlike the counts in the other answers: subtracting 5 from 3 would wrap to a huge
  // number instead of giving -2.
  std::uint64_t created_count = 0;
  std::uint64_t skipped_count = 0;
  std::vector<std::int64_t> proposal_ids;
  bool operator==(const ThreadReviewResult&) const = default;
};
QM_RECORD(ThreadReviewResult, "ThreadReviewResult", QM_FIELD(created_count),
          QM_FIELD(skipped_count), QM_FIELD(proposal_ids))

// The health as a value tree, for documents built as trees (keys then sort by bytes).
nlohmann::json memory_health_value(const MemoryHealthExport& health);
// One conflict in the same tree form, its members sorted as item_ids, key, scope, scope_id,
// values.
nlohmann::json memory_conflict_value(const MemoryConflict& conflict);

// ---- requests --------------------------------------------------------------------------------
// Readers accept any value of a field's kind; limits, defaults and allowed names are applied by
// the memory operations.

struct ListMemoryProposalsRequest {
  // Each filter that is given adds one condition, and all of them must hold. An empty text is
  // still a filter and matches only empty values; only an absent one is skipped.
  std::optional<std::string> status;
  std::optional<std::string> proposal_type;
  std::optional<std::string> target_scope;
  // Matches a proposal when any of its actions was by this actor, not just the latest one.
  std::optional<std::string> actor;
  // Both time bounds are inclusive and compared as given, so they should be written in the format
  // the column holds.
  std::optional<std::string> created_from;
  std::optional<std::string> created_to;
  // Absent means any run or none, so this request cannot ask for just the proposals without a run.
  std::optional<std::int64_t> source_run_id;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  bool operator==(const ListMemoryProposalsRequest&) const = default;
};
QM_RECORD(ListMemoryProposalsRequest, "ListMemoryProposalsRequest", QM_FIELD(status),
          QM_FIELD(proposal_type), QM_FIELD(target_scope), QM_FIELD(actor), QM_FIELD(created_from),
          QM_FIELD(created_to), QM_FIELD(source_run_id), QM_FIELD(limit), QM_FIELD(offset))

struct CreateMemoryProposalRequest {
  std::string proposal_type;
  std::optional<std::int64_t> source_run_id;
  std::string target_scope;
  // Passed on to the row unread, so text that is not valid JSON is not noticed at creation.
  std::string payload_json;
  bool operator==(const CreateMemoryProposalRequest&) const = default;
};
QM_RECORD(CreateMemoryProposalRequest, "CreateMemoryProposalRequest", QM_FIELD(proposal_type),
          QM_FIELD(source_run_id), QM_FIELD(target_scope), QM_FIELD(payload_json))

struct ReviewMemoryProposalRequest {
  // Must be exactly "accepted" or "rejected"; other values, including different letter case, fail
  // with ERR_INVALID_STATUS.
  std::string status;
  // When left out, the action is stored with a NULL actor and does not appear in the list of
  // actors.
  std::optional<std::string> actor;
  std::optional<std::string> notes;
  bool operator==(const ReviewMemoryProposalRequest&) const = default;
};
QM_RECORD(ReviewMemoryProposalRequest, "ReviewMemoryProposalRequest", QM_FIELD(status),
          QM_FIELD(actor), QM_FIELD(notes))

struct ApplyMemoryProposalRequest {
  // Names no proposal: as with a review, the id has to travel beside the request.
  std::optional<std::string> actor;
  std::optional<std::string> notes;
  bool operator==(const ApplyMemoryProposalRequest&) const = default;
};
QM_RECORD(ApplyMemoryProposalRequest, "ApplyMemoryProposalRequest", QM_FIELD(actor),
          QM_FIELD(notes))

struct RevertMemoryProposalRequest {
  // The same members as the apply request, but a record type of its own, so either can change
  // without the other.
  std::optional<std::string> actor;
  std::optional<std::string> notes;
  bool operator==(const RevertMemoryProposalRequest&) const = default;
};
QM_RECORD(RevertMemoryProposalRequest, "RevertMemoryProposalRequest", QM_FIELD(actor),
          QM_FIELD(notes))

struct CreateSavedMemoryItemRequest {
  std::string type;
  std::string scope;
  std::optional<std::int64_t> scope_id;
  std::string key;
  std::string value;
  // A plain optional is enough when creating, as there is no stored value to keep; the update
  // request needs TriState for the same field.
  std::optional<double> confidence;
  // Optional here but a plain string in SavedMemoryItem, so creation has to supply a value when it
  // is absent; the same goes for pinned. Status cannot be chosen at all in this request.
  std::optional<std::string> source_kind;
  std::optional<std::int64_t> source_id;
  std::optional<std::string> tags;
  std::optional<std::string> expires_at;
  std::optional<bool> pinned;
  bool operator==(const CreateSavedMemoryItemRequest&) const = default;
};
QM_RECORD(CreateSavedMemoryItemRequest, "CreateSavedMemoryItemRequest", QM_FIELD(type),
          QM_FIELD(scope), QM_FIELD(scope_id), QM_FIELD(key), QM_FIELD(value), QM_FIELD(confidence),
          QM_FIELD(source_kind), QM_FIELD(source_id), QM_FIELD(tags), QM_FIELD(expires_at),
          QM_FIELD(pinned))

// Two-state fields (optional): not given keeps the stored value. Three-state fields: left out
// keeps it, null clears it, a value sets it.
struct UpdateSavedMemoryItemRequest {
  std::optional<std::string> type;
  std::optional<std::string> scope;
  // With {"key":"k"} the stored scope_id stays, with {"scope_id":null} it is cleared, and with
  // {"scope_id":7} it becomes 7. Members that SavedMemoryItem holds as optional are three-state
  // here; those that always have a value there are two-state, since they cannot be cleared.
  TriState<std::int64_t> scope_id;
  std::optional<std::string> key;
  std::optional<std::string> value;
  TriState<double> confidence;
  std::optional<std::string> status;
  std::optional<std::string> source_kind;
  TriState<std::int64_t> source_id;
  TriState<std::string> tags;
  TriState<std::string> expires_at;
  std::optional<bool> pinned;
  bool operator==(const UpdateSavedMemoryItemRequest&) const = default;
};
QM_RECORD(UpdateSavedMemoryItemRequest, "UpdateSavedMemoryItemRequest", QM_FIELD(type),
          QM_FIELD(scope), QM_FIELD(scope_id), QM_FIELD(key), QM_FIELD(value), QM_FIELD(confidence),
          QM_FIELD(status), QM_FIELD(source_kind), QM_FIELD(source_id), QM_FIELD(tags),
          QM_FIELD(expires_at), QM_FIELD(pinned))

struct ListSavedMemoryItemsRequest {
  std::optional<std::string> scope;
  // Empty means not given, so the request has no way to ask for only the items whose scope_id is
  // NULL.
  std::optional<std::int64_t> scope_id;
  std::optional<std::string> type;
  std::optional<std::string> status;
  // Three cases: true, false, or absent for no choice between pinned and unpinned.
  std::optional<bool> pinned;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  bool operator==(const ListSavedMemoryItemsRequest&) const = default;
};
QM_RECORD(ListSavedMemoryItemsRequest, "ListSavedMemoryItemsRequest", QM_FIELD(scope),
          QM_FIELD(scope_id), QM_FIELD(type), QM_FIELD(status), QM_FIELD(pinned), QM_FIELD(limit),
          QM_FIELD(offset))

struct ListSavedMemoryDecisionsRequest {
  // The one member that is not optional: decisions are listed for a single item.
  std::int64_t item_id = 0;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  bool operator==(const ListSavedMemoryDecisionsRequest&) const = default;
};
QM_RECORD(ListSavedMemoryDecisionsRequest, "ListSavedMemoryDecisionsRequest", QM_FIELD(item_id),
          QM_FIELD(limit), QM_FIELD(offset))

struct BuildSavedMemoryInjectionRequest {
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> thread_id;
  std::optional<std::string> query;
  // memory_injection.h sets the defaults for these two limits at 24 items and 32000 characters.
  std::optional<std::int64_t> max_items;
  std::optional<std::int64_t> max_chars;
  // Absent is kept apart from false, which leaves the default to the injection code.
  std::optional<bool> include_cross_thread_memories;
  bool operator==(const BuildSavedMemoryInjectionRequest&) const = default;
};
QM_RECORD(BuildSavedMemoryInjectionRequest, "BuildSavedMemoryInjectionRequest",
          QM_FIELD(project_id), QM_FIELD(thread_id), QM_FIELD(query), QM_FIELD(max_items),
          QM_FIELD(max_chars), QM_FIELD(include_cross_thread_memories))

struct CreateMemoryInfluenceAssessmentRequest {
  // The members of MemoryInfluenceAssessment without id and created_at, which the caller does not
  // supply.
  std::optional<std::int64_t> memory_id;
  std::int64_t original_run_id = 0;
  std::int64_t ablation_run_id = 0;
  std::string judgment;
  std::optional<std::string> notes;
  bool operator==(const CreateMemoryInfluenceAssessmentRequest&) const = default;
};
QM_RECORD(CreateMemoryInfluenceAssessmentRequest, "CreateMemoryInfluenceAssessmentRequest",
          QM_FIELD(memory_id), QM_FIELD(original_run_id), QM_FIELD(ablation_run_id),
          QM_FIELD(judgment), QM_FIELD(notes))

struct MemoryExportRequest {
  std::optional<std::string> profile;
  std::optional<std::string> export_dir;
  bool operator==(const MemoryExportRequest&) const = default;
};
QM_RECORD(MemoryExportRequest, "MemoryExportRequest", QM_FIELD(profile), QM_FIELD(export_dir))

struct LocalMemoryApiRequest {
  bool enabled = false;
  // Sixteen bits hold just the range of port numbers, 0 to 65535; an absent port leaves the choice
  // to the code that takes the request.
  std::optional<std::uint16_t> port;
  bool operator==(const LocalMemoryApiRequest&) const = default;
};
QM_RECORD(LocalMemoryApiRequest, "LocalMemoryApiRequest", QM_FIELD(enabled), QM_FIELD(port))

}  // namespace qm
