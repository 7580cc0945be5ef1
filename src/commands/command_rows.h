/*
 * Gives each page command a named row that holds its inputs but not the function it calls. A
 * wrapper such as handle_open_capsule pairs rows::open_capsule with a function and hands both to
 * run_command, so the values read here become that function's arguments by position. The kinds and
 * their order therefore have to agree with the parameters of whatever the wrapper passes, and each
 * key has to be the name under which the page sends the value. Two neighbours of the same kind are
 * told apart by position alone, so swapping them still compiles.
 */
#pragma once
// The inputs of every page command, in the order its wrapper takes them: the application handle
// and the managed state where the command has them, then its JSON arguments by kind and key.
// A wrapper reads its command's row and nothing else; changing what a command reads is changing
// its row here.

#include "commands/argument_row.h"
#include "models/memory_records.h"
#include "models/retrieval_records.h"
#include "models/run_records.h"
#include "models/training_records.h"

namespace qm::rows {

// ---- capsules, capsule registry and provider credentials ------------------------------------
QM_ROW(create_capsule, App{}, State{}, Text{"path"}, Text{"passphrase"});
// Path and passphrase are both text: exchanged here, they would still compile, and the passphrase
// would be used as a file path.
QM_ROW(open_capsule, App{}, State{}, Text{"path"}, Text{"passphrase"});
QM_ROW(get_capsule_status, State{});
QM_ROW(get_capsule_registry, App{});
// Name and path are required; description and color are optional, and the function must accept
// them as such.
QM_ROW(create_capsule_entry, App{}, Text{"name"}, Text{"path"}, OptionalText{"description"},
       OptionalText{"color"});
QM_ROW(set_active_capsule_entry, App{}, Text{"capsuleId"});
QM_ROW(rename_capsule_entry, App{}, Text{"capsuleId"}, Text{"newName"});
QM_ROW(delete_capsule_entry, App{}, Text{"capsuleId"}, Boolean{"deleteFile"});
QM_ROW(get_provider_credential, Text{"providerId"});
QM_ROW(set_provider_credential, Text{"providerId"}, Text{"secret"});
QM_ROW(clear_provider_credentials, TextList{"providerIds"});
// A row may consist of the command's name alone; nothing is read and the function takes no
// arguments.
QM_ROW(get_credential_store_status);

// ---- model runs ----------------------------------------------------------------------------
QM_ROW(create_run, State{}, Record<CreateRunRequest>{"req"});
QM_ROW(finish_run, State{}, Integer{"runId"}, Record<FinishRunRequest>{"req"});
// Level comes before message; both are text, so only this order keeps them apart.
QM_ROW(append_run_log, State{}, Integer{"runId"}, Text{"level"}, Text{"message"},
       OptionalText{"dataJson"});
QM_ROW(get_run, State{}, Integer{"runId"});
QM_ROW(list_runs, State{}, Record<ListRunsRequest>{"req"});
QM_ROW(list_run_logs, State{}, Integer{"runId"});
QM_ROW(list_run_sources, State{}, Integer{"runId"});
QM_ROW(attach_run_sources, State{}, Integer{"runId"}, SourceTriples{"sources"});
QM_ROW(create_run_group, State{}, Record<CreateRunGroupRequest>{"req"});
QM_ROW(append_run_group_item, State{}, Record<AppendRunGroupItemRequest>{"req"});
QM_ROW(get_run_group, State{}, Integer{"runGroupId"});
QM_ROW(get_run_group_for_run, State{}, Integer{"runId"});
QM_ROW(list_run_groups, State{}, Record<ListRunGroupsRequest>{"req"});
QM_ROW(list_comparison_groups, State{}, Record<ListComparisonGroupsRequest>{"req"});
QM_ROW(send_message_and_log_run, State{}, Record<SendMessageAndLogRunRequest>{"req"});

// ---- memory -------------------------------------------------------------------------------
QM_ROW(create_memory_proposal, State{}, Record<CreateMemoryProposalRequest>{"req"});
QM_ROW(list_memory_proposals, State{}, Record<ListMemoryProposalsRequest>{"req"});
QM_ROW(list_memory_proposal_actors, State{});
QM_ROW(review_memory_proposal, State{}, Integer{"proposalId"},
       Record<ReviewMemoryProposalRequest>{"req"});
QM_ROW(apply_memory_proposal, State{}, Integer{"proposalId"},
       Record<ApplyMemoryProposalRequest>{"req"});
QM_ROW(revert_memory_proposal, State{}, Integer{"proposalId"},
       Record<RevertMemoryProposalRequest>{"req"});
QM_ROW(list_memory_proposal_actions, State{}, Integer{"proposalId"});
QM_ROW(create_saved_memory_item, State{}, Record<CreateSavedMemoryItemRequest>{"req"});
QM_ROW(list_saved_memory_items, State{}, Record<ListSavedMemoryItemsRequest>{"req"});
QM_ROW(list_saved_memory_decisions, State{}, Record<ListSavedMemoryDecisionsRequest>{"req"});
QM_ROW(update_saved_memory_item, State{}, Integer{"itemId"},
       Record<UpdateSavedMemoryItemRequest>{"req"});
QM_ROW(deprecate_saved_memory_item, State{}, Integer{"itemId"});
QM_ROW(confirm_saved_memory_item, State{}, Integer{"itemId"});
QM_ROW(build_saved_memory_injection, State{}, Record<BuildSavedMemoryInjectionRequest>{"req"});
QM_ROW(create_memory_influence_assessment, State{},
       Record<CreateMemoryInfluenceAssessmentRequest>{"req"});
QM_ROW(get_memory_explainability_stats, State{});
QM_ROW(get_memory_health, State{});
QM_ROW(export_memory_bundle, State{}, Record<MemoryExportRequest>{"req"});
QM_ROW(configure_local_memory_api, State{}, Record<LocalMemoryApiRequest>{"req"});
// Unlike configure_local_memory_api above, the status needs neither the state nor an argument.
QM_ROW(get_local_memory_api_status);

// ---- conversation library ------------------------------------------------------------------
QM_ROW(import_ai_export, State{}, Text{"provider"}, Text{"path"});
QM_ROW(create_project, State{}, Text{"name"});
QM_ROW(list_projects, State{});
QM_ROW(rename_project, State{}, Integer{"projectId"}, Text{"newName"});
QM_ROW(delete_project, State{}, Integer{"projectId"});
QM_ROW(list_threads, State{}, Integer{"projectId"});
QM_ROW(create_manual_thread, State{}, Integer{"projectId"}, Text{"title"});
QM_ROW(rename_thread, State{}, Integer{"threadId"}, Text{"newTitle"});
QM_ROW(delete_thread, State{}, Integer{"threadId"});
QM_ROW(get_thread_messages, State{}, Integer{"threadId"});
QM_ROW(get_thread_source_info, State{}, Integer{"threadId"});
QM_ROW(get_project_workspace_overview, State{}, Integer{"projectId"});
// Source first, then target. Both are integers, so a swap would go unnoticed by the compiler and
// treat a project id as a thread id.
QM_ROW(copy_library_thread_to_project, State{}, Integer{"sourceThreadId"},
       Integer{"targetProjectId"}, OptionalText{"title"});
QM_ROW(review_thread_for_memory, State{}, Integer{"threadId"});
QM_ROW(list_sessions_for_thread, State{}, Integer{"threadId"});
QM_ROW(list_messages_for_session, State{}, Integer{"sessionId"});
QM_ROW(append_message_to_session, State{}, Integer{"sessionId"}, Text{"role"}, Text{"content"});
// Differs from append_message_to_session only in its id: the key is threadId here and sessionId
// there, so the two rows are not interchangeable for the page.
QM_ROW(append_message_to_thread, State{}, Integer{"threadId"}, Text{"role"}, Text{"content"});
QM_ROW(update_message_content, State{}, Integer{"messageId"}, Text{"newContent"});
QM_ROW(delete_message, State{}, Integer{"messageId"});
QM_ROW(get_message_thread_id, State{}, Integer{"messageId"});
// The project id precedes the message id, though the command's name mentions the message first.
QM_ROW(add_message_to_project, State{}, Integer{"projectId"}, Integer{"messageId"},
       OptionalText{"note"}, OptionalText{"tags"});
QM_ROW(list_source_assets, State{}, OptionalText{"sourceProvider"}, OptionalInteger{"limit"},
       OptionalInteger{"offset"});
QM_ROW(get_source_asset_data_url, State{}, Integer{"assetId"});

// ---- knowledge -----------------------------------------------------------------------------
QM_ROW(retrieve, State{}, Record<RetrievalRequest>{"request"});
QM_ROW(rebuild_fulltext_index, State{});
QM_ROW(get_index_status, State{});
QM_ROW(create_annotation, State{}, Text{"targetType"}, Integer{"targetId"}, Text{"title"},
       OptionalText{"note"}, OptionalText{"tags"}, OptionalText{"kind"});
QM_ROW(list_annotations_for_target, State{}, Text{"targetType"}, Integer{"targetId"},
       OptionalText{"kind"});
// The record sits under the key filter here, while most record rows use req and retrieve uses
// request; a page call with another key would not supply it.
QM_ROW(list_annotations_global, State{}, Record<ListAnnotationsFilter>{"filter"});
QM_ROW(delete_annotation, State{}, Integer{"id"});
// The optional message id stands before the required title because inputs follow the parameter
// order; optional ones are not gathered at the end.
QM_ROW(create_memory_fragment, State{}, Integer{"projectId"}, Integer{"threadId"},
       OptionalInteger{"messageId"}, Text{"title"}, OptionalText{"note"}, OptionalText{"tags"});
QM_ROW(list_memory_fragments, State{}, OptionalInteger{"projectId"}, OptionalText{"tagQuery"});
QM_ROW(create_curation, State{}, Text{"name"}, OptionalText{"description"});
// The name is optional here but required in create_curation, so an update can carry a description
// without a name.
QM_ROW(update_curation, State{}, Integer{"id"}, OptionalText{"name"}, OptionalText{"description"});
QM_ROW(delete_curation, State{}, Integer{"id"});
QM_ROW(list_curations, State{});
// Three of the four numbers are plain ids in a row's worth of similar values: the optional group
// id sits between the curation and the source message, and the sort order comes last, after the
// note.
QM_ROW(add_curation_item, State{}, Integer{"curationId"}, OptionalInteger{"groupId"},
       Integer{"sourceMessageId"}, OptionalText{"note"}, OptionalInteger{"sortOrder"});
QM_ROW(list_curation_items, State{}, Integer{"curationId"});
QM_ROW(remove_curation_item, State{}, Integer{"itemId"});
// The ids come as one list, and the position of an id within it carries the requested order, so
// the list must reach the function unsorted.
QM_ROW(reorder_curation_items, State{}, Integer{"curationId"}, IntegerList{"orderedItemIds"});

// ---- training and evaluation ---------------------------------------------------------------
QM_ROW(get_training_state, State{}, Text{"stateKey"});
QM_ROW(save_training_state, State{}, Record<SaveTrainingStateRequest>{"req"});
QM_ROW(create_training_snapshot, State{}, Record<CreateTrainingSnapshotRequest>{"req"});
QM_ROW(list_training_snapshots, State{}, OptionalInteger{"limit"});
// Snapshots and experiments are identified by text, unlike runs, threads and projects, whose ids
// are integers.
QM_ROW(get_training_snapshot_detail, State{}, Text{"snapshotId"});
QM_ROW(update_training_snapshot, State{}, Text{"snapshotId"},
       Record<UpdateTrainingSnapshotRequest>{"req"});
QM_ROW(create_training_experiment, State{}, Record<CreateTrainingExperimentRequest>{"req"});
QM_ROW(list_training_experiments, State{}, OptionalInteger{"limit"});
QM_ROW(update_training_experiment, State{}, Text{"experimentId"},
       Record<UpdateTrainingExperimentRequest>{"req"});
QM_ROW(list_training_experiment_events, State{}, Text{"experimentId"});
QM_ROW(prepare_training_package, State{}, Text{"experimentId"});
QM_ROW(create_eval_suite_version, State{}, Record<CreateEvalSuiteVersionRequest>{"req"});
QM_ROW(list_eval_suite_versions, State{}, OptionalInteger{"limit"});
QM_ROW(create_quality_gate_report, State{}, Record<CreateQualityGateReportRequest>{"req"});
QM_ROW(list_quality_gate_reports, State{}, OptionalInteger{"limit"});
QM_ROW(create_eval_correction, State{}, Record<CreateEvalCorrectionRequest>{"req"});
QM_ROW(list_eval_corrections, State{});

}  // namespace qm::rows
