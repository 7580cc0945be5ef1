/*
 * Pairs each command name with a function pointer and a description of its inputs in one constant
 * tuple, and finds a row by name during compilation. A lookup such as command_row<"get_run">()
 * turns the literal into a CommandName, index_of walks the tuple until a row's name matches, and
 * the resulting index selects the element. The row can then go to run_row, which reads the page's
 * arguments, then the program's inputs, and calls the function with both in the row's order.
 * Nothing here changes at run time, so there is no state to guard and no setup call to make first.
 */
#pragma once
// The one table of the program's page commands: a row per command with its name, the function it
// calls and its inputs in the order the function takes them. The dispatcher, every wrapper and the
// page's list of command names come from here; wiring a command is filling in its function.

#include <cstddef>
#include <string_view>
#include <tuple>

#include "capsule/capsule_commands.h"
#include "commands/capsule_switch.h"
#include "commands/command_row.h"
#include "knowledge/annotations.h"
#include "knowledge/curations.h"
#include "knowledge/fragments.h"
#include "knowledge/message_index.h"
#include "knowledge/retrieval.h"
#include "knowledge/retrieval_records.h"
#include "library/library_store.h"
#include "library/source_assets.h"
#include "library/thread_review.h"
#include "library/work_service.h"
#include "memory/memory_commands.h"
#include "memory/memory_explainability.h"
#include "memory/memory_export.h"
#include "memory/memory_health.h"
#include "memory/memory_injection.h"
#include "memory/memory_proposals.h"
#include "memory/memory_records.h"
#include "memory/proposal_apply.h"
#include "memory/saved_memory_decisions.h"
#include "memory/saved_memory_store.h"
#include "capsule/credential_store.h"
#include "runs/run_commands.h"
#include "runs/run_groups.h"
#include "runs/run_records.h"
#include "runs/run_store.h"
#include "training/dataset_releases.h"
#include "training/eval_corrections.h"
#include "training/eval_suites.h"
#include "training/quality_gates.h"
#include "training/training_experiments.h"
#include "training/training_package.h"
#include "training/training_records.h"
#include "training/training_state.h"

namespace qm {

namespace command_table_detail {
using namespace rows;

// Every row has its own type, made of its function pointer and input kinds, which is why this is a
// tuple and not an array. The row's name is only text: open_capsule calls open_capsule_for_page,
// so the index worker and memory API follow the switch. Db lends just the connection, while
// CapsuleFiles adds the database path, and the choice must match the function's parameter. A kind
// that does not fit fails to compile once run_row is instantiated, but two swapped inputs of one
// kind do not. An overloaded function cannot be listed by its bare address, since row deduces the
// pointer's type.
inline constexpr auto kRows = std::tuple{
    // ---- capsules, capsule registry and provider credentials ------------------------------------
    row("create_capsule", &create_capsule_for_page, App{}, State{}, Text{"path"},
        Text{"passphrase"}),
    row("open_capsule", &open_capsule_for_page, App{}, State{}, Text{"path"}, Text{"passphrase"}),
    row("get_capsule_status", &get_capsule_status, State{}),
    row("get_capsule_registry", &get_capsule_registry, App{}),
    row("create_capsule_entry", &create_capsule_entry, App{}, Text{"name"}, Text{"path"},
        OptionalText{"description"}, OptionalText{"color"}),
    row("set_active_capsule_entry", &set_active_capsule_entry, App{}, Text{"capsuleId"}),
    row("rename_capsule_entry", &rename_capsule_entry, App{}, Text{"capsuleId"}, Text{"newName"}),
    row("delete_capsule_entry", &delete_capsule_entry, App{}, State{}, Text{"capsuleId"},
        Boolean{"deleteFile"}),
    row("get_provider_credential", &get_provider_credential, Text{"providerId"}),
    row("set_provider_credential", &set_provider_credential, Text{"providerId"}, Text{"secret"}),
    row("clear_provider_credentials", &clear_provider_credentials, TextList{"providerIds"}),
    row("get_credential_store_status", &get_credential_store_status),

    // ---- model runs ----------------------------------------------------------------------------
    row("create_run", &create_run, Db{}, Record<CreateRunRequest>{"req"}),
    row("finish_run", &finish_run, Db{}, Integer{"runId"}, Record<FinishRunRequest>{"req"}),
    row("append_run_log", &append_run_log, Db{}, Integer{"runId"}, Text{"level"}, Text{"message"},
        OptionalText{"dataJson"}),
    row("get_run", &get_run, Db{}, Integer{"runId"}),
    row("list_runs", &list_runs, Db{}, Record<ListRunsRequest>{"req"}),
    row("list_run_logs", &list_run_logs, Db{}, Integer{"runId"}),
    row("list_run_sources", &list_run_sources, Db{}, Integer{"runId"}),
    row("attach_run_sources", &attach_run_sources, Db{}, Integer{"runId"},
        SourceTriples{"sources"}),
    row("create_run_group", &create_run_group, Db{}, Record<CreateRunGroupRequest>{"req"}),
    row("append_run_group_item", &append_run_group_item, Db{},
        Record<AppendRunGroupItemRequest>{"req"}),
    row("get_run_group", &get_run_group, Db{}, Integer{"runGroupId"}),
    row("get_run_group_for_run", &get_run_group_for_run, Db{}, Integer{"runId"}),
    row("list_run_groups", &list_run_groups, Db{}, Record<ListRunGroupsRequest>{"req"}),
    row("list_comparison_groups", &list_comparison_groups, Db{},
        Record<ListComparisonGroupsRequest>{"req"}),
    row("send_message_and_log_run", &send_message_and_log_run, CapsuleFiles{},
        Record<SendMessageAndLogRunRequest>{"req"}),

    // ---- memory -------------------------------------------------------------------------------
    row("create_memory_proposal", &create_memory_proposal, Db{},
        Record<CreateMemoryProposalRequest>{"req"}),
    row("list_memory_proposals", &list_memory_proposals, Db{},
        Record<ListMemoryProposalsRequest>{"req"}),
    row("list_memory_proposal_actors", &list_memory_proposal_actors, Db{}),
    row("review_memory_proposal", &review_memory_proposal, Db{}, Integer{"proposalId"},
        Record<ReviewMemoryProposalRequest>{"req"}),
    row("apply_memory_proposal", &apply_memory_proposal, Db{}, Integer{"proposalId"},
        Record<ApplyMemoryProposalRequest>{"req"}),
    row("revert_memory_proposal", &revert_memory_proposal, Db{}, Integer{"proposalId"},
        Record<RevertMemoryProposalRequest>{"req"}),
    row("list_memory_proposal_actions", &list_memory_proposal_actions, Db{}, Integer{"proposalId"}),
    row("create_saved_memory_item", &create_saved_memory_item, Db{},
        Record<CreateSavedMemoryItemRequest>{"req"}),
    row("list_saved_memory_items", &list_saved_memory_items, Db{},
        Record<ListSavedMemoryItemsRequest>{"req"}),
    row("list_saved_memory_decisions", &list_saved_memory_decisions, Db{},
        Record<ListSavedMemoryDecisionsRequest>{"req"}),
    row("update_saved_memory_item", &update_saved_memory_item, Db{}, Integer{"itemId"},
        Record<UpdateSavedMemoryItemRequest>{"req"}),
    row("deprecate_saved_memory_item", &deprecate_saved_memory_item, Db{}, Integer{"itemId"}),
    row("confirm_saved_memory_item", &confirm_saved_memory_item, Db{}, Integer{"itemId"}),
    row("build_saved_memory_injection", &build_saved_memory_injection_answer, Db{},
        Record<BuildSavedMemoryInjectionRequest>{"req"}),
    row("create_memory_influence_assessment", &create_memory_influence_assessment, Db{},
        Record<CreateMemoryInfluenceAssessmentRequest>{"req"}),
    row("get_memory_explainability_stats", &get_memory_explainability_stats, Db{}),
    row("get_memory_health", &get_memory_health, Db{}),
    row("export_memory_bundle", &export_memory_bundle, CapsuleFiles{},
        Record<MemoryExportRequest>{"req"}),
    row("configure_local_memory_api", &configure_local_memory_api, CapsuleFiles{},
        Record<LocalMemoryApiRequest>{"req"}),
    row("get_local_memory_api_status", &get_local_memory_api_status),

    // ---- conversation library ------------------------------------------------------------------
    row("import_ai_export", &import_ai_export, CapsuleFiles{}, Text{"provider"}, Text{"path"}),
    row("create_project", &create_project, Db{}, Text{"name"}),
    row("list_projects", &list_projects, Db{}),
    row("rename_project", &rename_project, Db{}, Integer{"projectId"}, Text{"newName"}),
    row("delete_project", &delete_project, CapsuleFiles{}, Integer{"projectId"}),
    row("list_threads", &list_threads, Db{}, Integer{"projectId"}),
    row("create_manual_thread", &create_manual_thread, Db{}, Integer{"projectId"}, Text{"title"}),
    row("rename_thread", &rename_thread, Db{}, Integer{"threadId"}, Text{"newTitle"}),
    row("delete_thread", &delete_thread, CapsuleFiles{}, Integer{"threadId"}),
    row("get_thread_messages", &get_thread_messages, Db{}, Integer{"threadId"}),
    row("get_thread_source_info", &get_thread_source_info, Db{}, Integer{"threadId"}),
    row("get_project_workspace_overview", &get_project_workspace_overview, Db{},
        Integer{"projectId"}),
    row("copy_library_thread_to_project", &copy_library_thread_to_project, CapsuleFiles{},
        Integer{"sourceThreadId"}, Integer{"targetProjectId"}, OptionalText{"title"}),
    row("review_thread_for_memory", &review_thread_for_memory, Db{}, Integer{"threadId"}),
    row("list_sessions_for_thread", &list_sessions_for_thread, Db{}, Integer{"threadId"}),
    row("list_messages_for_session", &list_messages_for_session, Db{}, Integer{"sessionId"}),
    row("append_message_to_session", &append_message_to_session, CapsuleFiles{},
        Integer{"sessionId"}, Text{"role"}, Text{"content"}),
    row("append_message_to_thread", &append_message_to_thread, CapsuleFiles{}, Integer{"threadId"},
        Text{"role"}, Text{"content"}),
    row("update_message_content", &update_message_content, CapsuleFiles{}, Integer{"messageId"},
        Text{"newContent"}),
    row("delete_message", &delete_message, CapsuleFiles{}, Integer{"messageId"}),
    row("get_message_thread_id", &get_message_thread_id, Db{}, Integer{"messageId"}),
    row("add_message_to_project", &add_message_to_project, Db{}, Integer{"projectId"},
        Integer{"messageId"}, OptionalText{"note"}, OptionalText{"tags"}),
    row("list_source_assets", &list_source_assets, Db{}, OptionalText{"sourceProvider"},
        OptionalInteger{"limit"}, OptionalInteger{"offset"}),
    row("get_source_asset_data_url", &get_source_asset_data_url, CapsuleFiles{},
        Integer{"assetId"}),

    // ---- knowledge -----------------------------------------------------------------------------
    row("retrieve", &retrieve, CapsuleFiles{}, Record<RetrievalRequest>{"request"}),
    row("rebuild_fulltext_index", &rebuild_fulltext_index, CapsuleFiles{}),
    row("get_index_status", &get_index_status, CapsuleFiles{}),
    row("create_annotation", &create_annotation, Db{}, Text{"targetType"}, Integer{"targetId"},
        Text{"title"}, OptionalText{"note"}, OptionalText{"tags"}, OptionalText{"kind"}),
    row("list_annotations_for_target", &list_annotations_for_target, Db{}, Text{"targetType"},
        Integer{"targetId"}, OptionalText{"kind"}),
    row("list_annotations_global", &list_annotations_global, Db{},
        Record<ListAnnotationsFilter>{"filter"}),
    row("delete_annotation", &delete_annotation, Db{}, Integer{"id"}),
    row("create_memory_fragment", &create_memory_fragment, Db{}, Integer{"projectId"},
        Integer{"threadId"}, OptionalInteger{"messageId"}, Text{"title"}, OptionalText{"note"},
        OptionalText{"tags"}),
    row("list_memory_fragments", &list_memory_fragments, Db{}, OptionalInteger{"projectId"},
        OptionalText{"tagQuery"}),
    row("create_curation", &create_curation, Db{}, Text{"name"}, OptionalText{"description"}),
    row("update_curation", &update_curation, Db{}, Integer{"id"}, OptionalText{"name"},
        OptionalText{"description"}),
    row("delete_curation", &delete_curation, Db{}, Integer{"id"}),
    row("list_curations", &list_curations, Db{}),
    row("add_curation_item", &add_curation_item, Db{}, Integer{"curationId"},
        OptionalInteger{"groupId"}, Integer{"sourceMessageId"}, OptionalText{"note"},
        OptionalInteger{"sortOrder"}),
    row("list_curation_items", &list_curation_items, Db{}, Integer{"curationId"}),
    row("remove_curation_item", &remove_curation_item, Db{}, Integer{"itemId"}),
    row("reorder_curation_items", &reorder_curation_items, Db{}, Integer{"curationId"},
        IntegerList{"orderedItemIds"}),

    // ---- training and evaluation ---------------------------------------------------------------
    row("get_training_state", &get_training_state, Db{}, Text{"stateKey"}),
    row("save_training_state", &save_training_state, Db{}, Record<SaveTrainingStateRequest>{"req"}),
    row("create_training_snapshot", &create_training_snapshot, Db{},
        Record<CreateTrainingSnapshotRequest>{"req"}),
    row("list_training_snapshots", &list_training_snapshots, Db{}, OptionalInteger{"limit"}),
    row("get_training_snapshot_detail", &get_training_snapshot_detail, Db{}, Text{"snapshotId"}),
    row("update_training_snapshot", &update_training_snapshot, Db{}, Text{"snapshotId"},
        Record<UpdateTrainingSnapshotRequest>{"req"}),
    row("create_training_experiment", &create_training_experiment, Db{},
        Record<CreateTrainingExperimentRequest>{"req"}),
    row("list_training_experiments", &list_training_experiments, Db{}, OptionalInteger{"limit"}),
    row("update_training_experiment", &update_training_experiment, Db{}, Text{"experimentId"},
        Record<UpdateTrainingExperimentRequest>{"req"}),
    row("list_training_experiment_events", &list_training_experiment_events, Db{},
        Text{"experimentId"}),
    row("prepare_training_package", &prepare_training_package, Db{}, Text{"experimentId"}),
    row("create_eval_suite_version", &create_eval_suite_version, Db{},
        Record<CreateEvalSuiteVersionRequest>{"req"}),
    row("list_eval_suite_versions", &list_eval_suite_versions, Db{}, OptionalInteger{"limit"}),
    row("create_quality_gate_report", &create_quality_gate_report, Db{},
        Record<CreateQualityGateReportRequest>{"req"}),
    row("list_quality_gate_reports", &list_quality_gate_reports, Db{}, OptionalInteger{"limit"}),
    row("create_eval_correction", &create_eval_correction, Db{},
        Record<CreateEvalCorrectionRequest>{"req"}),
    row("list_eval_corrections", &list_eval_corrections, Db{}),
};

}  // namespace command_table_detail

// Every row, in the order above (by area).
inline constexpr const auto& kCommandRows = command_table_detail::kRows;
// Taken from the tuple's type, so adding or removing a row adjusts it without a second edit.
// kCommandRows is a reference, and std::tuple_size is not defined for reference types, hence the
// remove_cvref_t. It has to stand before index_of, which uses it as the end of its search.
inline constexpr std::size_t kCommandCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(kCommandRows)>>;

// The row of one command by its name, checked at compile time: command_row<"get_run">().
template <std::size_t N>
struct CommandName {
  // Has to stay public: a class can be the type of a template parameter only if its members are
  // public and not mutable. The braces zero the array first, so each element has a value before
  // the constructor's loop writes to it during constant evaluation.
  char text[N]{};
  // Taking the array by reference lets N be deduced from the literal, terminator included:
  // "get_run" has seven letters and gives N = 8. A const char* parameter would lose that length,
  // and a string literal cannot itself be a pointer template argument. The conversion must stay
  // implicit so that command_row<"get_run">() can be written with the bare literal.
  constexpr CommandName(const char (&name)[N]) {  // NOLINT: implicit, for the template argument
    // Copies the characters rather than keeping a pointer, so the text is part of the template
    // argument's value: the same name written in two places gives the same argument and so the
    // same instantiation. The terminator is copied too, as text[7] for "get_run".
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  // Leaves out the terminator, so "get_run" with N = 8 gives a view of length 7. A row's command,
  // built from a plain literal, also ends before its terminator; with N in place of N - 1 the
  // lengths would differ and no name would match. The view points into this object and must not
  // outlive it; a template parameter object, as index_of uses, lasts for the whole program.
  constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace command_table_detail {
template <CommandName name, std::size_t I = 0>
constexpr std::size_t index_of() {
  // The end test must come first: std::get with an index equal to the row count does not compile.
  // When this branch is taken, the others are discarded without being instantiated, so that access
  // is never formed.
  if constexpr (I == kCommandCount) {
    static_assert(I != kCommandCount, "no command of that name in the table");
    return I;
  } else if constexpr (std::get<I>(kRows).command == name.view()) {
    // The comparison covers length and characters, so a name that merely begins another does not
    // match: "get_run" has 7 characters and "get_run_group" has 13. It can be evaluated here
    // because the table and the name are both constants.
    return I;
  } else {
    // Moves on by one row with the same name. The depth of this recursion grows with the row's
    // position, so a very long table could meet the compiler's limit on nested template
    // instantiations.
    return index_of<name, I + 1>();
  }
}
}  // namespace command_table_detail

// The return type is deduced because it differs from command to command. The name has to be a
// constant in the source; a name that arrives at run time cannot be looked up here and needs a
// walk over kCommandRows instead.
template <CommandName name>
constexpr const auto& command_row() {
  // The index is a template argument, so the search is finished during compilation and the call
  // comes down to naming one element. The reference is to the table's own row, which has static
  // storage, so it may be kept without copying the row.
  return std::get<command_table_detail::index_of<name>()>(kCommandRows);
}

}  // namespace qm
