// Generated from the backend's records (make record-types); a test keeps it in step.
// Answers as the backend writes them: every key present, an absent value as null.
// Requests as it reads them: a key marked ? may be left out.

export interface Annotation {
  id: number;
  target_type: string;
  target_id: number;
  project_id: number | null;
  thread_id: number | null;
  title: string;
  note: string | null;
  tags: string | null;
  kind: string;
  created_at: string;
  updated_at: string | null;
}

export interface AppendRunGroupItemRequest {
  run_group_id: number;
  run_id: number;
  provider?: string | null;
  model?: string | null;
  status?: string | null;
}

export interface ApplyMemoryProposalRequest {
  actor?: string | null;
  notes?: string | null;
}

export interface BlendWeights {
  lexical: number | null;
  coverage: number | null;
  recency: number | null;
  blend_version: string;
}

export interface BuildSavedMemoryInjectionRequest {
  project_id?: number | null;
  thread_id?: number | null;
  query?: string | null;
  max_items?: number | null;
  max_chars?: number | null;
  include_cross_thread_memories?: boolean | null;
}

export interface CapsuleMeta {
  id: string;
  name: string;
  path: string;
  created_at: string;
  last_opened_at: string;
  color: string | null;
  description: string | null;
  is_default: boolean | null;
}

export interface CapsuleRegistry {
  capsules: CapsuleMeta[];
  active_capsule_id: string | null;
  last_updated_at: string;
}

export interface CapsuleStatus {
  is_open: boolean;
  path: string | null;
  opened_at: string | null;
}

export interface ComparisonGroup {
  id: number;
  created_at: string;
  item_count: number;
  succeeded_count: number;
  failed_count: number;
  queued_count: number;
  sample_run_id: number | null;
  project_id: number | null;
  thread_id: number | null;
}

export interface CreateEvalCorrectionRequest {
  eval_result_id: string;
  case_id: string;
  run_id: number;
  prompt: string;
  failed_response: string;
  notes?: string | null;
}

export interface CreateEvalSuiteVersionRequest {
  label: string;
  cases_json: string;
}

export interface CreateMemoryInfluenceAssessmentRequest {
  memory_id?: number | null;
  original_run_id: number;
  ablation_run_id: number;
  judgment: string;
  notes?: string | null;
}

export interface CreateMemoryProposalRequest {
  proposal_type: string;
  source_run_id?: number | null;
  target_scope: string;
  payload_json: string;
}

export interface CreateQualityGateReportRequest {
  suite_version_id: string;
  experiment_id?: string | null;
  baseline_model: string;
  candidate_model: string;
  report_json: string;
  passed: boolean;
  decision: string;
}

export interface CreateRunGroupRequest {
  group_type: string;
  prompt_snapshot?: string | null;
  context_snapshot?: string | null;
}

export interface CreateRunRequest {
  project_id?: number | null;
  thread_id?: number | null;
  session_id?: number | null;
  mode: string;
  provider?: string | null;
  model?: string | null;
  status: string;
  title?: string | null;
  request_json?: string | null;
  context_pack?: string | null;
  retrieval_json?: string | null;
}

export interface CreateSavedMemoryItemRequest {
  type: string;
  scope: string;
  scope_id?: number | null;
  key: string;
  value: string;
  confidence?: number | null;
  source_kind?: string | null;
  source_id?: number | null;
  tags?: string | null;
  expires_at?: string | null;
  pinned?: boolean | null;
}

export interface CreateTrainingExperimentRequest {
  snapshot_id: string;
  name: string;
  base_model: string;
  base_model_digest?: string | null;
  recipe: string;
  parameters_json: string;
  target_profile: string;
  output_dir?: string | null;
  runner_command: string;
}

export interface CreateTrainingSnapshotRequest {
  dataset_json: string;
  report_json: string;
  train_count: number;
  eval_count: number;
  excluded_count: number;
}

export interface CredentialStoreStatus {
  backend: string;
  secure: boolean;
  available: boolean;
  detail: string | null;
}

export interface Curation {
  id: number;
  name: string;
  description: string | null;
  created_at: string;
}

export interface CurationItemView {
  id: number;
  curation_id: number;
  group_id: number | null;
  source_message_id: number;
  note: string | null;
  created_at: string;
  sort_order: number;
  project_id: number;
  thread_id: number;
  project_name: string;
  thread_title: string;
  message_created_at: string;
  role: string;
  content: string;
}

export interface EvalCorrection {
  id: number;
  eval_result_id: string;
  case_id: string;
  run_id: number;
  prompt: string;
  failed_response: string;
  suggested_response: string | null;
  notes: string | null;
  status: string;
  created_at: string;
  updated_at: string;
}

export interface EvalSuiteVersion {
  suite_version_id: string;
  label: string;
  version: number;
  content_hash: string;
  cases_json: string;
  created_at: string;
}

export interface FinishRunRequest {
  status: string;
  output_text?: string | null;
  output_json?: string | null;
  error_text?: string | null;
  duration_ms?: number | null;
  tokens_in?: number | null;
  tokens_out?: number | null;
}

export interface IndexStatus {
  exists: boolean;
  indexed_docs: number;
  db_messages: number;
  needs_rebuild: boolean;
  last_rebuild_at: string | null;
  pending_changes: number;
  catching_up: boolean;
  rebuilding: boolean;
}

export interface InjectionCandidate {
  id: number;
  type: string;
  scope: string;
  scope_id: number | null;
  key: string;
  value_preview: string;
  confidence: number | null;
  pinned: boolean;
}

export interface InjectionTraceItem {
  id: number;
  type: string;
  scope: string;
  scope_id: number | null;
  key: string;
  value_preview: string;
  confidence: number | null;
  pinned: boolean;
  decision: string;
  reason: string;
  selection_rank: number | null;
  estimated_chars: number;
}

export interface ListAnnotationsFilter {
  kind?: string | null;
  target_type?: string | null;
  project_id?: number | null;
  thread_id?: number | null;
  q?: string | null;
  tags?: string | null;
  limit?: number | null;
  offset?: number | null;
}

export interface ListComparisonGroupsRequest {
  project_id?: number | null;
  thread_id?: number | null;
  limit?: number | null;
  offset?: number | null;
}

export interface ListMemoryProposalsRequest {
  status?: string | null;
  proposal_type?: string | null;
  target_scope?: string | null;
  actor?: string | null;
  created_from?: string | null;
  created_to?: string | null;
  source_run_id?: number | null;
  limit?: number | null;
  offset?: number | null;
}

export interface ListRunGroupsRequest {
  group_type?: string | null;
  limit?: number | null;
  offset?: number | null;
}

export interface ListRunsRequest {
  project_id?: number | null;
  thread_id?: number | null;
  session_id?: number | null;
  status?: string | null;
  limit?: number | null;
  offset?: number | null;
}

export interface ListSavedMemoryDecisionsRequest {
  item_id: number;
  limit?: number | null;
  offset?: number | null;
}

export interface ListSavedMemoryItemsRequest {
  scope?: string | null;
  scope_id?: number | null;
  type?: string | null;
  status?: string | null;
  pinned?: boolean | null;
  limit?: number | null;
  offset?: number | null;
}

export interface LocalMemoryApiRequest {
  enabled: boolean;
  port?: number | null;
}

export interface LocalMemoryApiStatus {
  enabled: boolean;
  url: string | null;
  port: number | null;
}

export interface LoggedMessageResult {
  session_id: number;
  message_id: number;
  run_id: number;
}

export interface MemoryActivationStats {
  memory_id: number;
  considered_count: number;
  selected_count: number;
  excluded_count: number;
  suppressed_count: number;
  selected_chars: number;
  last_considered_at: string | null;
  helpful_count: number;
  harmful_count: number;
  irrelevant_count: number;
  unclear_count: number;
}

export interface MemoryConflict {
  key: string;
  scope: string;
  scope_id: number | null;
  item_ids: number[];
  values: string[];
}

export interface MemoryExportRequest {
  profile?: string | null;
  export_dir?: string | null;
}

export interface MemoryExportResult {
  exported_at: string;
  profile: string;
  export_dir: string;
  current_truth_path: string;
  memory_bundle_path: string;
  provenance_path: string;
  conflicts_path: string;
  health: MemoryHealthExport;
}

export interface MemoryFragment {
  id: number;
  project_id: number;
  thread_id: number;
  message_id: number | null;
  title: string;
  note: string | null;
  tags: string | null;
  created_at: string;
  project_name: string;
  thread_title: string;
}

export interface MemoryHealthExport {
  active_count: number;
  deprecated_count: number;
  pending_proposal_count: number;
  old_unconfirmed_count: number;
  conflict_count: number;
  conflicts: MemoryConflict[];
}

export interface MemoryInfluenceAssessment {
  id: number;
  memory_id: number | null;
  original_run_id: number;
  ablation_run_id: number;
  judgment: string;
  notes: string | null;
  created_at: string;
}

export interface MemoryProposal {
  id: number;
  proposal_type: string;
  source_run_id: number | null;
  target_scope: string;
  payload_json: string;
  status: string;
  created_at: string;
  reviewed_at: string | null;
}

export interface MemoryProposalAction {
  id: number;
  proposal_id: number;
  action: string;
  actor: string | null;
  notes: string | null;
  data_json: string | null;
  created_at: string;
}

export interface Message {
  id: number;
  role: string;
  content: string;
  created_at: string;
}

export interface ModelRun {
  id: number;
  created_at: string;
  updated_at: string;
  project_id: number | null;
  thread_id: number | null;
  session_id: number | null;
  mode: string;
  provider: string | null;
  model: string | null;
  status: string;
  title: string | null;
  request_json: string | null;
  context_pack: string | null;
  retrieval_json: string | null;
  output_text: string | null;
  output_json: string | null;
  error_text: string | null;
  duration_ms: number | null;
  tokens_in: number | null;
  tokens_out: number | null;
}

export interface Project {
  id: number;
  name: string;
  description: string | null;
  created_at: string;
  origin: string;
  message_count: number;
}

export interface ProjectWorkspaceOverview {
  project_id: number;
  thread_count: number;
  copied_thread_count: number;
  message_count: number;
  project_note_count: number;
  thread_note_count: number;
  active_memory_count: number;
  pending_memory_proposal_count: number;
}

export interface ProposalActorCount {
  actor: string;
  count: number;
}

export interface QualityGateReport {
  report_id: string;
  suite_version_id: string;
  experiment_id: string | null;
  baseline_model: string;
  candidate_model: string;
  report_json: string;
  passed: boolean;
  decision: string;
  created_at: string;
}

export interface RetrievalDebug {
  requested_mode: "lexical" | "hybrid" | "semantic_only";
  fallback_applied: boolean;
  fallback_reason: string | null;
  candidate_pool_size: number | null;
  blend_weights: BlendWeights | null;
}

export interface RetrievalHit {
  message_id: number;
  thread_id: number;
  project_id: number;
  project_name: string;
  thread_title: string;
  content: string;
  created_at: string;
  score: number | null;
  source: string;
  score_components: ScoreComponents | null;
}

export interface RetrievalRequest {
  query: string;
  scope?: RetrievalScope;
  mode?: "lexical" | "hybrid" | "semantic_only";
  top_k?: number;
}

export interface RetrievalResponse {
  hits: RetrievalHit[];
  used_mode: "lexical" | "hybrid" | "semantic_only";
  debug: RetrievalDebug | null;
  index_catching_up: boolean;
}

export interface RetrievalScope {
  project_ids?: number[] | null;
  thread_ids?: number[] | null;
  session_ids?: number[] | null;
  tag_ids?: number[] | null;
  curation_ids?: number[] | null;
  time_start_iso?: string | null;
  time_end_iso?: string | null;
}

export interface RevertMemoryProposalRequest {
  actor?: string | null;
  notes?: string | null;
}

export interface ReviewMemoryProposalRequest {
  status: string;
  actor?: string | null;
  notes?: string | null;
}

export interface RunGroup {
  id: number;
  group_type: string;
  prompt_snapshot: string | null;
  context_snapshot: string | null;
  created_at: string;
}

export interface RunGroupItem {
  id: number;
  run_group_id: number;
  run_id: number;
  provider: string | null;
  model: string | null;
  status: string | null;
  created_at: string;
}

export interface RunGroupWithItems {
  group: RunGroup;
  items: RunGroupItem[];
}

export interface RunLog {
  id: number;
  run_id: number;
  created_at: string;
  level: string;
  message: string;
  data_json: string | null;
}

export interface RunSource {
  run_id: number;
  message_id: number;
  score: number | null;
  rank: number | null;
  thread_id: number;
  project_id: number;
  project_name: string;
  thread_title: string;
  created_at: string;
}

export interface RunSourceInput {
  message_id: number;
  score?: number | null;
  rank?: number | null;
}

export interface SaveTrainingStateRequest {
  state_key: string;
  value_json: string;
}

export interface SavedMemoryDecision {
  id: number;
  item_id: number;
  action: string;
  summary: string;
  data_json: string | null;
  created_at: string;
}

export interface SavedMemoryInjection {
  payload: string;
  item_ids: number[];
  selected_count: number;
  token_estimate: number;
  total_chars: number;
  truncated: boolean;
  max_items: number;
  max_chars: number;
  items: InjectionCandidate[];
  considered_count: number;
  excluded_count: number;
  activation_trace: InjectionTraceItem[];
}

export interface SavedMemoryItem {
  id: number;
  type: string;
  scope: string;
  scope_id: number | null;
  key: string;
  value: string;
  confidence: number | null;
  status: string;
  source_kind: string;
  source_id: number | null;
  tags: string | null;
  expires_at: string | null;
  pinned: boolean;
  created_at: string;
  updated_at: string;
  last_confirmed_at: string | null;
}

export interface ScoreComponents {
  lexical_norm: number | null;
  coverage: number | null;
  recency: number | null;
  blend_version: string;
}

export interface SendMessageAndLogRunRequest {
  thread_id: number;
  project_id?: number | null;
  role: string;
  content: string;
  session_kind?: string | null;
  session_title?: string | null;
  session_id?: number | null;
  force_new_session?: boolean | null;
  mode: string;
  provider?: string | null;
  model?: string | null;
  title?: string | null;
  request_json?: string | null;
  context_pack?: string | null;
  retrieval_json?: string | null;
  finish_status?: string | null;
  output_text?: string | null;
  output_json?: string | null;
  error_text?: string | null;
  duration_ms?: number | null;
  tokens_in?: number | null;
  tokens_out?: number | null;
  sources?: RunSourceInput[] | null;
  log_level?: string | null;
  log_message?: string | null;
  log_data_json?: string | null;
}

export interface Session {
  id: number;
  thread_id: number;
  started_at: string;
  title: string | null;
  kind: string | null;
}

export interface SourceAsset {
  id: number;
  source_provider: string;
  source_export: string | null;
  source_path: string;
  file_name: string;
  mime_type: string;
  sha256: string;
  size_bytes: number;
  stored_path: string;
  linked_thread_id: number | null;
  linked_message_id: number | null;
  created_at: string;
}

export interface Thread {
  id: number;
  title: string;
  created_at: string;
  origin: string | null;
  message_count: number;
}

export interface ThreadReviewResult {
  created_count: number;
  skipped_count: number;
  proposal_ids: number[];
}

export interface ThreadSourceInfo {
  project_id: number;
  thread_id: number;
  source_project_id: number | null;
  source_project_name: string | null;
  source_thread_id: number;
  source_thread_title: string;
  source_provider: string | null;
  copied_at: string;
}

export interface TrainingExperiment {
  experiment_id: string;
  snapshot_id: string;
  name: string;
  base_model: string;
  base_model_digest: string | null;
  recipe: string;
  parameters_json: string;
  target_profile: string;
  output_dir: string | null;
  runner_command: string;
  status: string;
  manifest_json: string | null;
  result_json: string | null;
  created_at: string;
  updated_at: string;
}

export interface TrainingExperimentEvent {
  id: number;
  experiment_id: string;
  event_type: string;
  status: string | null;
  notes: string | null;
  data_json: string | null;
  created_at: string;
}

export interface TrainingPackage {
  experiment: TrainingExperiment;
  manifest_json: string;
  config_json: string;
  dataset_json: string;
  report_json: string;
  train_jsonl: string;
  eval_jsonl: string;
  launch_command: string;
}

export interface TrainingSnapshot {
  snapshot_id: string;
  content_hash: string;
  report_json: string;
  train_count: number;
  eval_count: number;
  excluded_count: number;
  status: string;
  label: string | null;
  notes: string | null;
  created_at: string;
  updated_at: string | null;
}

export interface TrainingSnapshotDetail {
  snapshot_id: string;
  content_hash: string;
  report_json: string;
  train_count: number;
  eval_count: number;
  excluded_count: number;
  status: string;
  label: string | null;
  notes: string | null;
  created_at: string;
  updated_at: string | null;
  dataset_json: string;
}

export interface TrainingStateValue {
  state_key: string;
  value_json: string;
  updated_at: string;
}

export interface UpdateSavedMemoryItemRequest {
  type?: string | null;
  scope?: string | null;
  scope_id?: number | null;
  key?: string | null;
  value?: string | null;
  confidence?: number | null;
  status?: string | null;
  source_kind?: string | null;
  source_id?: number | null;
  tags?: string | null;
  expires_at?: string | null;
  pinned?: boolean | null;
}

export interface UpdateTrainingExperimentRequest {
  status: string;
  result_json?: string | null;
  notes?: string | null;
}

export interface UpdateTrainingSnapshotRequest {
  status?: string | null;
  label?: string | null;
  notes?: string | null;
}
