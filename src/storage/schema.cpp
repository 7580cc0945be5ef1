/*
 * Holds the SQLite schema as constant SQL text and hands it out; nothing here runs a statement.
 * The text comes in two sets: the base statements, which create the core tables, and an ordered
 * list of migrations, whose entries view arrays of statements or of column additions. Where a
 * table belongs to both sets, both use the same constant, so its two definitions cannot drift
 * apart. Later migrations add tables that triggers on messages, sessions, threads, projects, runs
 * and saved items keep up to date, whichever connection makes the change. An index or trigger has
 * to come after the table it names, and a migration after those whose tables or columns it uses.
 */
#include "storage/schema.h"

#include <array>

namespace qm::schema {
namespace {

// ---- conversation library --------------------------------------------------------------

constexpr std::string_view kProjects = R"(CREATE TABLE IF NOT EXISTS projects (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT,
  created_at TEXT NOT NULL,
  origin TEXT NOT NULL DEFAULT 'manual'
))";

// Deleting a project takes its threads with it, and through the tables below their sessions and
// messages. SQLite follows these clauses only on a connection that has switched foreign keys on;
// on another one the child rows stay behind. The default origin here is 'import', where projects
// has 'manual', so an insert that leaves it out gets a different value in each table.
constexpr std::string_view kThreads = R"(CREATE TABLE IF NOT EXISTS threads (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id INTEGER NOT NULL,
  title TEXT NOT NULL,
  origin TEXT NOT NULL DEFAULT 'import',
  created_at TEXT NOT NULL,
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE
))";

// `title` and `kind` may be NULL, so a reader has to expect sessions without them. Migration 003
// adds the same two columns to a table made without them, because IF NOT EXISTS leaves an existing
// table as it is.
constexpr std::string_view kSessions = R"(CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  thread_id INTEGER NOT NULL,
  started_at TEXT NOT NULL,
  title TEXT,
  kind TEXT,
  FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE
))";

// The last link of the cascade from projects. Several tables below refer to a message by id, and
// each chooses whether its row goes with the message (CASCADE) or stays without it (SET NULL). The
// index on session_id is not among the base statements; migration 019 makes it.
constexpr std::string_view kMessages = R"(CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at TEXT NOT NULL,
  FOREIGN KEY(session_id) REFERENCES sessions(id) ON DELETE CASCADE
))";

// A project refers to a message at most once: a second row for the same pair breaks the UNIQUE
// rule, so changing a note or its tags means updating the row that is there. The row goes when
// either its project or its message is deleted, while deleting the row leaves both of them alone.
constexpr std::string_view kProjectMessageRefs =
    R"(CREATE TABLE IF NOT EXISTS project_message_refs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id INTEGER NOT NULL,
  message_id INTEGER NOT NULL,
  note TEXT,
  tags TEXT,
  created_at TEXT NOT NULL,
  UNIQUE(project_id, message_id),
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE,
  FOREIGN KEY(message_id) REFERENCES messages(id) ON DELETE CASCADE
))";

// Records that thread_id was derived from source_thread_id. One thread may have several sources,
// and one source several derived threads, but a pair is stored once. Losing either thread deletes
// the row, while losing the source project only clears source_project_id. As a project's deletion
// also removes its own threads, that SET NULL matters when the source thread lies in another
// project by then.
constexpr std::string_view kProjectThreadSources =
    R"(CREATE TABLE IF NOT EXISTS project_thread_sources (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id INTEGER NOT NULL,
  thread_id INTEGER NOT NULL,
  source_project_id INTEGER,
  source_thread_id INTEGER NOT NULL,
  source_provider TEXT,
  copied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  UNIQUE(thread_id, source_thread_id),
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE,
  FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE,
  FOREIGN KEY(source_project_id) REFERENCES projects(id) ON DELETE SET NULL,
  FOREIGN KEY(source_thread_id) REFERENCES threads(id) ON DELETE CASCADE
))";
constexpr std::string_view kIdxProjectThreadSourcesThreadId =
    "CREATE INDEX IF NOT EXISTS idx_project_thread_sources_thread_id "
    "ON project_thread_sources(thread_id)";
// The index behind UNIQUE(thread_id, source_thread_id) starts with thread_id and cannot find rows
// by source alone. This one can, which also spares the cascade a scan of the table when a source
// thread is deleted.
constexpr std::string_view kIdxProjectThreadSourcesSourceThreadId =
    "CREATE INDEX IF NOT EXISTS idx_project_thread_sources_source_thread_id "
    "ON project_thread_sources(source_thread_id)";

// One row per distinct content: the same bytes found at a second path have the same sha256, so a
// plain insert of them fails and the writer must reuse the first row. The links to a thread and a
// message are optional and are cleared, not followed, on deletion, so an asset's row outlives the
// conversation it was linked to.
constexpr std::string_view kSourceAssets = R"(CREATE TABLE IF NOT EXISTS source_assets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_provider TEXT NOT NULL,
  source_export TEXT,
  source_path TEXT NOT NULL,
  file_name TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  stored_path TEXT NOT NULL,
  linked_thread_id INTEGER,
  linked_message_id INTEGER,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  UNIQUE(sha256),
  FOREIGN KEY(linked_thread_id) REFERENCES threads(id) ON DELETE SET NULL,
  FOREIGN KEY(linked_message_id) REFERENCES messages(id) ON DELETE SET NULL
))";
constexpr std::string_view kIdxSourceAssetsProvider =
    "CREATE INDEX IF NOT EXISTS idx_source_assets_provider ON source_assets(source_provider)";
// Serves SET NULL as well as queries: when a thread is deleted, SQLite looks here for the assets
// linked to it.
constexpr std::string_view kIdxSourceAssetsThreadId =
    "CREATE INDEX IF NOT EXISTS idx_source_assets_thread_id ON source_assets(linked_thread_id)";

// ---- knowledge ---------------------------------------------------------------------------

constexpr std::string_view kCurations = R"(CREATE TABLE IF NOT EXISTS curations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT,
  created_at TEXT NOT NULL
))";

// Groups belong to one curation and go with it. Deleting a single group does not delete its items,
// since curation_items clears group_id instead.
constexpr std::string_view kCurationGroups = R"(CREATE TABLE IF NOT EXISTS curation_groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  curation_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  FOREIGN KEY(curation_id) REFERENCES curations(id) ON DELETE CASCADE
))";

// An item with a NULL group_id stands directly under its curation, which is also where it lands
// when its group is deleted. It goes when its curation or its source message does. The keys do not
// check that group_id names a group of the same curation, so the writer has to keep the two in
// step. `sort_order` starts at 0 and may repeat, so a stable order needs a second sort key such as
// id.
constexpr std::string_view kCurationItems = R"(CREATE TABLE IF NOT EXISTS curation_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  curation_id INTEGER NOT NULL,
  group_id INTEGER,
  source_message_id INTEGER NOT NULL,
  note TEXT,
  created_at TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY(curation_id) REFERENCES curations(id) ON DELETE CASCADE,
  FOREIGN KEY(group_id) REFERENCES curation_groups(id) ON DELETE SET NULL,
  FOREIGN KEY(source_message_id) REFERENCES messages(id) ON DELETE CASCADE
))";
constexpr std::string_view kIdxCurationItemsCurationId =
    "CREATE INDEX IF NOT EXISTS idx_curation_items_curation_id ON curation_items(curation_id)";
// Lets the cascade from messages find a deleted message's items without reading the whole table.
constexpr std::string_view kIdxCurationItemsSourceMessageId =
    "CREATE INDEX IF NOT EXISTS idx_curation_items_source_message_id "
    "ON curation_items(source_message_id)";
constexpr std::string_view kIdxCurationGroupsCurationId =
    "CREATE INDEX IF NOT EXISTS idx_curation_groups_curation_id ON curation_groups(curation_id)";

// `target_type` says which table target_id points into; the backfill below writes 'message' or
// 'thread'. Because the target table varies, no foreign key covers it, nor project_id or thread_id
// here, so an annotation stays when what it refers to is deleted and a reader must cope with a
// missing target. `kind` separates ordinary annotations from the rows with kind 'fragment' that
// the backfill copies in.
constexpr std::string_view kAnnotations = R"(CREATE TABLE IF NOT EXISTS annotations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  target_type TEXT NOT NULL,
  target_id INTEGER NOT NULL,
  project_id INTEGER,
  thread_id INTEGER,
  title TEXT NOT NULL,
  note TEXT,
  tags TEXT,
  kind TEXT NOT NULL DEFAULT 'annotation',
  created_at TEXT NOT NULL,
  updated_at TEXT
))";
// The type comes first, so the index serves a lookup by type and id or by type alone, but not by
// id alone. An id without its type would be ambiguous anyway: message 7 and thread 7 are different
// targets.
constexpr std::string_view kIdxAnnotationsTarget =
    "CREATE INDEX IF NOT EXISTS idx_annotations_target ON annotations(target_type, target_id)";
constexpr std::string_view kIdxAnnotationsProject =
    "CREATE INDEX IF NOT EXISTS idx_annotations_project ON annotations(project_id)";
constexpr std::string_view kIdxAnnotationsThread =
    "CREATE INDEX IF NOT EXISTS idx_annotations_thread ON annotations(thread_id)";
constexpr std::string_view kIdxAnnotationsKind =
    "CREATE INDEX IF NOT EXISTS idx_annotations_kind ON annotations(kind)";

// A fragment always has a project and a thread, and may point at one message in it. With
// message_id NULL, the backfill below treats the whole thread as the target. Deleting the message
// clears message_id and keeps the fragment's own title and note.
constexpr std::string_view kMemoryFragments = R"(CREATE TABLE IF NOT EXISTS memory_fragments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id INTEGER NOT NULL,
  thread_id INTEGER NOT NULL,
  message_id INTEGER,
  title TEXT NOT NULL,
  note TEXT,
  tags TEXT,
  created_at TEXT NOT NULL,
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE,
  FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE,
  FOREIGN KEY(message_id) REFERENCES messages(id) ON DELETE SET NULL
))";

// ---- runs ----------------------------------------------------------------------------------

constexpr std::string_view kRuns = R"(CREATE TABLE IF NOT EXISTS runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  project_id INTEGER,
  thread_id INTEGER,
  session_id INTEGER,
  mode TEXT NOT NULL,
  provider TEXT,
  model TEXT,
  status TEXT NOT NULL,
  title TEXT,
  request_json TEXT,
  context_pack TEXT,
  retrieval_json TEXT,
  output_text TEXT,
  output_json TEXT,
  error_text TEXT,
  duration_ms INTEGER,
  tokens_in INTEGER,
  tokens_out INTEGER,
  FOREIGN KEY(project_id) REFERENCES projects(id),
  FOREIGN KEY(thread_id) REFERENCES threads(id),
  FOREIGN KEY(session_id) REFERENCES sessions(id)
))";
constexpr std::string_view kIdxRunsCreatedAt =
    "CREATE INDEX IF NOT EXISTS idx_runs_created_at ON runs(created_at)";
// The project, thread and session keys of runs carry no ON DELETE action, so with foreign keys on
// SQLite refuses to delete a row that a run still names, even when that deletion comes from a
// cascade higher up. To decide, it searches runs by the key, which this index and the two below
// make quick.
constexpr std::string_view kIdxRunsThreadId =
    "CREATE INDEX IF NOT EXISTS idx_runs_thread_id ON runs(thread_id)";
constexpr std::string_view kIdxRunsProjectId =
    "CREATE INDEX IF NOT EXISTS idx_runs_project_id ON runs(project_id)";
constexpr std::string_view kIdxRunsSessionId =
    "CREATE INDEX IF NOT EXISTS idx_runs_session_id ON runs(session_id)";
constexpr std::string_view kIdxRunsStatus =
    "CREATE INDEX IF NOT EXISTS idx_runs_status ON runs(status)";

// Log lines go with their run. `data_json` may be NULL, so a line can consist of its level and
// message alone.
constexpr std::string_view kRunLogs = R"(CREATE TABLE IF NOT EXISTS run_logs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  run_id INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  level TEXT NOT NULL,
  message TEXT NOT NULL,
  data_json TEXT,
  FOREIGN KEY(run_id) REFERENCES runs(id) ON DELETE CASCADE
))";
constexpr std::string_view kIdxRunLogsRunId =
    "CREATE INDEX IF NOT EXISTS idx_run_logs_run_id ON run_logs(run_id)";
// Orders log lines across all runs by time. The timestamps are fixed-width UTC text when the
// default fills them, so text order is time order.
constexpr std::string_view kIdxRunLogsCreatedAt =
    "CREATE INDEX IF NOT EXISTS idx_run_logs_created_at ON run_logs(created_at)";

// The pair is the primary key and there is no id column: a message counts once as a source of a
// run, and a writer that meets it twice must merge the two or keep one. `score` and `rank` may
// each be NULL, so a reader that sorts by them has to decide where those rows go. SQLite puts
// NULLs first in ascending order.
constexpr std::string_view kRunSources = R"(CREATE TABLE IF NOT EXISTS run_sources (
  run_id INTEGER NOT NULL,
  message_id INTEGER NOT NULL,
  score REAL,
  rank INTEGER,
  PRIMARY KEY (run_id, message_id),
  FOREIGN KEY(run_id) REFERENCES runs(id) ON DELETE CASCADE,
  FOREIGN KEY(message_id) REFERENCES messages(id) ON DELETE CASCADE
))";
constexpr std::string_view kIdxRunSourcesRunId =
    "CREATE INDEX IF NOT EXISTS idx_run_sources_run_id ON run_sources(run_id)";

// A group holds its own copies of the prompt and context and no run ids; its runs are found
// through run_group_items.
constexpr std::string_view kRunGroups = R"(CREATE TABLE IF NOT EXISTS run_groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  group_type TEXT NOT NULL,
  prompt_snapshot TEXT,
  context_snapshot TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
))";
constexpr std::string_view kIdxRunGroupsCreatedAt =
    "CREATE INDEX IF NOT EXISTS idx_run_groups_created_at ON run_groups(created_at)";
constexpr std::string_view kIdxRunGroupsGroupType =
    "CREATE INDEX IF NOT EXISTS idx_run_groups_group_type ON run_groups(group_type)";

// Joins a run to a group, at most once per pair. `provider`, `model` and `status` are the item's
// own columns, and nothing in the schema copies later changes of the run into them, so code that
// changes a run's status must also update its items if the two are to agree. Deleting a run
// removes its items but leaves the group, which can end up empty.
constexpr std::string_view kRunGroupItems = R"(CREATE TABLE IF NOT EXISTS run_group_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  run_group_id INTEGER NOT NULL,
  run_id INTEGER NOT NULL,
  provider TEXT,
  model TEXT,
  status TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  UNIQUE(run_group_id, run_id),
  FOREIGN KEY(run_group_id) REFERENCES run_groups(id) ON DELETE CASCADE,
  FOREIGN KEY(run_id) REFERENCES runs(id) ON DELETE CASCADE
))";
constexpr std::string_view kIdxRunGroupItemsGroupId =
    "CREATE INDEX IF NOT EXISTS idx_run_group_items_group_id ON run_group_items(run_group_id)";
// `run_id` is the second column of the UNIQUE pair, so finding the groups of a run, or the items
// to delete along with it, needs an index of its own.
constexpr std::string_view kIdxRunGroupItemsRunId =
    "CREATE INDEX IF NOT EXISTS idx_run_group_items_run_id ON run_group_items(run_id)";

// ---- memory --------------------------------------------------------------------------------

constexpr std::string_view kMemoryProposals = R"(CREATE TABLE IF NOT EXISTS memory_proposals (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  proposal_type TEXT NOT NULL,
  source_run_id INTEGER,
  target_scope TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  reviewed_at TEXT,
  FOREIGN KEY(source_run_id) REFERENCES runs(id) ON DELETE SET NULL
))";
// New proposals start as 'pending' unless the insert says otherwise, so this index finds the ones
// still waiting without reading their payloads.
constexpr std::string_view kIdxMemoryProposalsStatus =
    "CREATE INDEX IF NOT EXISTS idx_memory_proposals_status ON memory_proposals(status)";
constexpr std::string_view kIdxMemoryProposalsType =
    "CREATE INDEX IF NOT EXISTS idx_memory_proposals_type ON memory_proposals(proposal_type)";
// A proposal outlives the run it came from: deleting the run sets source_run_id to NULL, and this
// index finds the rows to change.
constexpr std::string_view kIdxMemoryProposalsSourceRunId =
    "CREATE INDEX IF NOT EXISTS idx_memory_proposals_source_run_id "
    "ON memory_proposals(source_run_id)";

// A proposal can have many action rows, as no UNIQUE rule limits them, and they vanish with it.
// The proposal's own status is a separate column that no trigger here derives from the actions, so
// code that records an action has to set the status itself.
constexpr std::string_view kMemoryProposalActions =
    R"(CREATE TABLE IF NOT EXISTS memory_proposal_actions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  proposal_id INTEGER NOT NULL,
  action TEXT NOT NULL,
  actor TEXT,
  notes TEXT,
  data_json TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  FOREIGN KEY(proposal_id) REFERENCES memory_proposals(id) ON DELETE CASCADE
))";
constexpr std::string_view kIdxMemoryProposalActionsProposalId =
    "CREATE INDEX IF NOT EXISTS idx_memory_proposal_actions_proposal_id "
    "ON memory_proposal_actions(proposal_id)";

// Only the column types and defaults are checked here. The key may repeat within a scope, scope_id
// and source_id have no foreign keys, and nothing removes a row once expires_at has passed, so
// queries must apply such rules themselves. `updated_at` gets its default on insert only; an
// UPDATE has to set it explicitly. From migration 023 on, triggers count each inserted, changed or
// deleted row of this table.
constexpr std::string_view kSavedMemoryItems = R"(CREATE TABLE IF NOT EXISTS saved_memory_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  type TEXT NOT NULL,
  scope TEXT NOT NULL,
  scope_id INTEGER,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  confidence REAL,
  status TEXT NOT NULL DEFAULT 'active',
  source_kind TEXT NOT NULL DEFAULT 'manual',
  source_id INTEGER,
  tags TEXT,
  expires_at TEXT,
  pinned INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  last_confirmed_at TEXT
))";
// Serves a lookup by scope with or without scope_id. Since scope_id may be NULL, a query for rows
// without one must use IS NULL; `= NULL` matches nothing.
constexpr std::string_view kIdxSavedMemoryItemsScope =
    "CREATE INDEX IF NOT EXISTS idx_saved_memory_items_scope "
    "ON saved_memory_items(scope, scope_id)";
constexpr std::string_view kIdxSavedMemoryItemsStatus =
    "CREATE INDEX IF NOT EXISTS idx_saved_memory_items_status ON saved_memory_items(status)";
constexpr std::string_view kIdxSavedMemoryItemsType =
    "CREATE INDEX IF NOT EXISTS idx_saved_memory_items_type ON saved_memory_items(type)";
constexpr std::string_view kIdxSavedMemoryItemsPinned =
    "CREATE INDEX IF NOT EXISTS idx_saved_memory_items_pinned ON saved_memory_items(pinned)";

// Decisions refer to the item by id and are deleted with it, so this history cannot tell of an
// item that is gone. `summary` is required, while data_json may be left NULL.
constexpr std::string_view kSavedMemoryDecisions =
    R"(CREATE TABLE IF NOT EXISTS saved_memory_decisions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  item_id INTEGER NOT NULL,
  action TEXT NOT NULL,
  summary TEXT NOT NULL,
  data_json TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  FOREIGN KEY(item_id) REFERENCES saved_memory_items(id) ON DELETE CASCADE
))";
constexpr std::string_view kIdxSavedMemoryDecisionsItemId =
    "CREATE INDEX IF NOT EXISTS idx_saved_memory_decisions_item_id "
    "ON saved_memory_decisions(item_id)";

// One vector per item and model, so the embeddings of several models can stand side by side: item
// 5 may have a row for model A and another for model B, but a second row for A breaks the primary
// key. A writer that recomputes a vector must therefore replace or upsert, and an upsert has to
// set updated_at itself because its default applies only to a new row. The blob's length and
// layout are not checked.
constexpr std::string_view kSavedMemoryEmbeddings =
    R"(CREATE TABLE IF NOT EXISTS saved_memory_embeddings (
  memory_id INTEGER NOT NULL,
  embedding BLOB NOT NULL,
  model TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (memory_id, model),
  FOREIGN KEY(memory_id) REFERENCES saved_memory_items(id) ON DELETE CASCADE
))";

// Compares two runs in respect of one memory item. Deleting the item keeps the assessment with a
// NULL memory_id, while deleting either run removes it. SQLite treats NULLs as distinct in a
// UNIQUE rule, so this cannot collide: if items 3 and 4 were both assessed for runs 10 and 11,
// deleting both items leaves two rows of (NULL, 10, 11).
constexpr std::string_view kMemoryInfluenceAssessments =
    R"(CREATE TABLE IF NOT EXISTS memory_influence_assessments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  memory_id INTEGER,
  original_run_id INTEGER NOT NULL,
  ablation_run_id INTEGER NOT NULL,
  judgment TEXT NOT NULL,
  notes TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  UNIQUE(memory_id, original_run_id, ablation_run_id),
  FOREIGN KEY(memory_id) REFERENCES saved_memory_items(id) ON DELETE SET NULL,
  FOREIGN KEY(original_run_id) REFERENCES runs(id) ON DELETE CASCADE,
  FOREIGN KEY(ablation_run_id) REFERENCES runs(id) ON DELETE CASCADE
))";
// With id descending inside each memory_id, the newest assessments of an item are read straight
// off the index, without a sort.
constexpr std::string_view kIdxMemoryInfluenceAssessmentsMemoryId =
    "CREATE INDEX IF NOT EXISTS idx_memory_influence_assessments_memory_id "
    "ON memory_influence_assessments(memory_id, id DESC)";

// ---- settings, object store -----------------------------------------------------------------

constexpr std::string_view kSettings = R"(CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
))";

// The timestamps of the three uol tables come from datetime('now'), which writes a space between
// date and time, whole seconds and no zone letter, where most other tables write a T, milliseconds
// and Z. Both are UTC, but a text comparison across the two forms is wrong within the same day,
// because a space sorts before T. `metadata_json` defaults to an empty object, so a reader can
// parse it without a NULL check.
constexpr std::string_view kUolObjects = R"(CREATE TABLE IF NOT EXISTS uol_objects (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  type TEXT NOT NULL,
  format TEXT NOT NULL DEFAULT 'text',
  title TEXT,
  content TEXT,
  path_ref TEXT,
  blob_ref TEXT,
  content_hash TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  created_by TEXT,
  importance INTEGER NOT NULL DEFAULT 0,
  metadata_json TEXT NOT NULL DEFAULT '{}'
))";
// Gives the objects of one type in time order. A query by time over all types cannot use it,
// because type comes first; the next index serves that.
constexpr std::string_view kIdxUolObjectsTypeCreatedAt =
    "CREATE INDEX IF NOT EXISTS idx_uol_objects_type_created_at "
    "ON uol_objects(type, created_at)";
constexpr std::string_view kIdxUolObjectsCreatedAt =
    "CREATE INDEX IF NOT EXISTS idx_uol_objects_created_at ON uol_objects(created_at)";
constexpr std::string_view kIdxUolObjectsCreatedBy =
    "CREATE INDEX IF NOT EXISTS idx_uol_objects_created_by ON uol_objects(created_by)";

// Edges have a direction, and the CHECK rejects one from an object to itself. No UNIQUE rule
// exists, so the same source, target and relation can be stored twice, and a writer that wants one
// edge must look first. Deleting either end deletes the edge but not the object at the other end.
constexpr std::string_view kUolEdges = R"(CREATE TABLE IF NOT EXISTS uol_edges (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  src_object_id INTEGER NOT NULL,
  dst_object_id INTEGER NOT NULL,
  relation TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  metadata_json TEXT NOT NULL DEFAULT '{}',
  CHECK (src_object_id <> dst_object_id),
  FOREIGN KEY(src_object_id) REFERENCES uol_objects(id) ON DELETE CASCADE,
  FOREIGN KEY(dst_object_id) REFERENCES uol_objects(id) ON DELETE CASCADE
))";
constexpr std::string_view kIdxUolEdgesSrc =
    "CREATE INDEX IF NOT EXISTS idx_uol_edges_src ON uol_edges(src_object_id)";
// Finds the edges that arrive at an object. Deleting an object needs this index as well as the one
// on the source, since the cascade runs from both ends.
constexpr std::string_view kIdxUolEdgesDst =
    "CREATE INDEX IF NOT EXISTS idx_uol_edges_dst ON uol_edges(dst_object_id)";
constexpr std::string_view kIdxUolEdgesRelation =
    "CREATE INDEX IF NOT EXISTS idx_uol_edges_relation ON uol_edges(relation)";

// Ties an object to something named by link_type and link_id. The id is TEXT and has no foreign
// key, so it can name a thing that has no integer id or no table here, but nothing clears the link
// when that thing goes. Only the object's own deletion removes it.
constexpr std::string_view kUolLinks = R"(CREATE TABLE IF NOT EXISTS uol_links (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  object_id INTEGER NOT NULL,
  link_type TEXT NOT NULL,
  link_id TEXT NOT NULL,
  note TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  metadata_json TEXT NOT NULL DEFAULT '{}',
  FOREIGN KEY(object_id) REFERENCES uol_objects(id) ON DELETE CASCADE
))";
constexpr std::string_view kIdxUolLinksObject =
    "CREATE INDEX IF NOT EXISTS idx_uol_links_object ON uol_links(object_id)";
// The reverse lookup, from a linked thing to its objects. `link_id` is compared as text, so an id
// must be written the same way each time: '7' and '07' are different links.
constexpr std::string_view kIdxUolLinksTypeId =
    "CREATE INDEX IF NOT EXISTS idx_uol_links_type_id ON uol_links(link_type, link_id)";

// ---- training and evaluation ----------------------------------------------------------------

constexpr std::string_view kTrainingDatasetState =
    R"(CREATE TABLE IF NOT EXISTS training_dataset_state (
  state_key TEXT PRIMARY KEY,
  value_json TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
))";

// The release table as migration 012 makes it; migration 013 adds its last four columns.
constexpr std::string_view kTrainingDatasetSnapshots =
    R"(CREATE TABLE IF NOT EXISTS training_dataset_snapshots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  snapshot_id TEXT NOT NULL UNIQUE,
  content_hash TEXT NOT NULL,
  dataset_json TEXT NOT NULL,
  report_json TEXT NOT NULL,
  train_count INTEGER NOT NULL,
  eval_count INTEGER NOT NULL,
  excluded_count INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
))";
constexpr std::string_view kIdxTrainingDatasetSnapshotsCreatedAt =
    "CREATE INDEX IF NOT EXISTS idx_training_dataset_snapshots_created_at "
    "ON training_dataset_snapshots(created_at DESC)";
// Needs the status column, which the CREATE TABLE above does not have, so it cannot join the batch
// of migration 012 and is issued with migration 013 instead.
constexpr std::string_view kIdxTrainingDatasetSnapshotsStatus =
    "CREATE INDEX IF NOT EXISTS idx_training_dataset_snapshots_status "
    "ON training_dataset_snapshots(status);";

// The foreign key points at the text snapshot_id, not the integer id. SQLite allows that because
// the parent column is UNIQUE, so that rule must stay on the snapshots table. There is no ON
// DELETE action, so a snapshot cannot be deleted while an experiment names it and foreign keys are
// on. `updated_at` equals the creation time until an UPDATE sets it.
constexpr std::string_view kTrainingExperiments =
    R"(CREATE TABLE IF NOT EXISTS training_experiments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  experiment_id TEXT NOT NULL UNIQUE,
  snapshot_id TEXT NOT NULL,
  name TEXT NOT NULL,
  base_model TEXT NOT NULL,
  base_model_digest TEXT,
  recipe TEXT NOT NULL,
  parameters_json TEXT NOT NULL,
  target_profile TEXT NOT NULL DEFAULT 'portable',
  output_dir TEXT,
  runner_command TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'planned',
  manifest_json TEXT,
  result_json TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  FOREIGN KEY(snapshot_id) REFERENCES training_dataset_snapshots(snapshot_id)
))";
constexpr std::string_view kIdxTrainingExperimentsSnapshotId =
    "CREATE INDEX IF NOT EXISTS idx_training_experiments_snapshot_id "
    "ON training_experiments(snapshot_id)";
constexpr std::string_view kIdxTrainingExperimentsStatus =
    "CREATE INDEX IF NOT EXISTS idx_training_experiments_status ON training_experiments(status)";

// A version is known in two ways: by suite_version_id, which quality_gate_reports refers to, and
// by label and number. The number is unique only within its label, so 'a' 1 and 'b' 1 can coexist
// while a second 'a' 1 fails. Two writers that both compute the next number as the maximum plus
// one can thus collide, and one of the inserts is refused.
constexpr std::string_view kEvalSuiteVersions = R"(CREATE TABLE IF NOT EXISTS eval_suite_versions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  suite_version_id TEXT NOT NULL UNIQUE,
  label TEXT NOT NULL,
  version INTEGER NOT NULL,
  content_hash TEXT NOT NULL,
  cases_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  UNIQUE(label, version)
))";
constexpr std::string_view kIdxEvalSuiteVersionsCreatedAt =
    "CREATE INDEX IF NOT EXISTS idx_eval_suite_versions_created_at "
    "ON eval_suite_versions(created_at DESC)";

// History of an experiment, keyed by its text experiment_id and deleted with it. `status` may be
// NULL for an event that carries none, and no trigger copies it into the experiment's row.
constexpr std::string_view kTrainingExperimentEvents =
    R"(CREATE TABLE IF NOT EXISTS training_experiment_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  experiment_id TEXT NOT NULL,
  event_type TEXT NOT NULL,
  status TEXT,
  notes TEXT,
  data_json TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  FOREIGN KEY(experiment_id) REFERENCES training_experiments(experiment_id) ON DELETE CASCADE
))";
// Events are ordered by id rather than created_at, so two events written in the same millisecond
// still have a definite order, newest first.
constexpr std::string_view kIdxTrainingExperimentEventsExperimentId =
    "CREATE INDEX IF NOT EXISTS idx_training_experiment_events_experiment_id "
    "ON training_experiment_events(experiment_id, id DESC)";

// `passed` and `decision` are separate: a report inserted with passed = 1 still has the decision
// 'pending' until something sets it. `experiment_id` may be NULL, for a report tied to no
// experiment. Neither foreign key has an ON DELETE action, so a suite version or experiment that a
// report names cannot be deleted while foreign keys are on.
constexpr std::string_view kQualityGateReports =
    R"(CREATE TABLE IF NOT EXISTS quality_gate_reports (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  report_id TEXT NOT NULL UNIQUE,
  suite_version_id TEXT NOT NULL,
  experiment_id TEXT,
  baseline_model TEXT NOT NULL,
  candidate_model TEXT NOT NULL,
  report_json TEXT NOT NULL,
  passed INTEGER NOT NULL,
  decision TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  FOREIGN KEY(suite_version_id) REFERENCES eval_suite_versions(suite_version_id),
  FOREIGN KEY(experiment_id) REFERENCES training_experiments(experiment_id)
))";
constexpr std::string_view kIdxQualityGateReportsExperimentId =
    "CREATE INDEX IF NOT EXISTS idx_quality_gate_reports_experiment_id "
    "ON quality_gate_reports(experiment_id, id DESC)";

// At most one candidate per eval_result_id, so collecting the same failure twice must skip or
// update the first row. The prompt and the failed response are stored in the row itself, but it
// still goes when its run is deleted. `suggested_response` stays NULL until someone supplies one.
constexpr std::string_view kEvalCorrectionCandidates =
    R"(CREATE TABLE IF NOT EXISTS eval_correction_candidates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  eval_result_id TEXT NOT NULL UNIQUE,
  case_id TEXT NOT NULL,
  run_id INTEGER NOT NULL,
  prompt TEXT NOT NULL,
  failed_response TEXT NOT NULL,
  suggested_response TEXT,
  notes TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  FOREIGN KEY(run_id) REFERENCES runs(id) ON DELETE CASCADE
))";
// Lists the candidates of one status newest first. A query across all statuses gets no order from
// it.
constexpr std::string_view kIdxEvalCorrectionCandidatesStatus =
    "CREATE INDEX IF NOT EXISTS idx_eval_correction_candidates_status "
    "ON eval_correction_candidates(status, id DESC)";

// ---- batches ---------------------------------------------------------------------------------

constexpr std::array kBase = {
    kProjects,
    kThreads,
    kSessions,
    kMessages,
    kProjectMessageRefs,
    kCurations,
    kCurationGroups,
    kCurationItems,
    kIdxCurationItemsCurationId,
    kIdxCurationItemsSourceMessageId,
    kIdxCurationGroupsCurationId,
    kSettings,
    kAnnotations,
    kIdxAnnotationsTarget,
    kIdxAnnotationsProject,
    kIdxAnnotationsThread,
    kIdxAnnotationsKind,
    kMemoryFragments,
    kRuns,
    kProjectThreadSources,
    kIdxProjectThreadSourcesThreadId,
    kIdxProjectThreadSourcesSourceThreadId,
    kSourceAssets,
    kIdxSourceAssetsProvider,
    kIdxSourceAssetsThreadId,
    kIdxRunsCreatedAt,
    kIdxRunsThreadId,
    kIdxRunsProjectId,
    kIdxRunsSessionId,
    kIdxRunsStatus,
    kRunLogs,
    kIdxRunLogsRunId,
    kIdxRunLogsCreatedAt,
    kRunSources,
    kIdxRunSourcesRunId,
    kRunGroups,
    kIdxRunGroupsCreatedAt,
    kIdxRunGroupsGroupType,
    kRunGroupItems,
    kIdxRunGroupItemsGroupId,
    kIdxRunGroupItemsRunId,
    kMemoryProposals,
    kIdxMemoryProposalsStatus,
    kIdxMemoryProposalsType,
    kIdxMemoryProposalsSourceRunId,
    kMemoryProposalActions,
    kIdxMemoryProposalActionsProposalId,
    kSavedMemoryItems,
    kIdxSavedMemoryItemsScope,
    kIdxSavedMemoryItemsStatus,
    kIdxSavedMemoryItemsType,
    kIdxSavedMemoryItemsPinned,
    kSavedMemoryDecisions,
    kIdxSavedMemoryDecisionsItemId,
    kSavedMemoryEmbeddings,
};
// Catches a statement dropped or added by accident; a deliberate change to the list has to change
// this number too. It checks the count, not the order, so keeping an index behind its table
// remains up to the editor.
static_assert(kBase.size() == 55);

// The same constants as in kBase. Where the base statements have already run, IF NOT EXISTS makes
// this batch a no-op, and the backfill that goes with migration 004 is what remains to be done.
constexpr std::array kAnnotationsBatch = {kAnnotations, kIdxAnnotationsTarget,
                                          kIdxAnnotationsProject, kIdxAnnotationsThread,
                                          kIdxAnnotationsKind};
// These tables are not in kBase, so the migration alone creates them.
constexpr std::array kUolBatch = {kUolObjects,
                                  kIdxUolObjectsTypeCreatedAt,
                                  kIdxUolObjectsCreatedAt,
                                  kIdxUolObjectsCreatedBy,
                                  kUolEdges,
                                  kIdxUolEdgesSrc,
                                  kIdxUolEdgesDst,
                                  kIdxUolEdgesRelation,
                                  kUolLinks,
                                  kIdxUolLinksObject,
                                  kIdxUolLinksTypeId};
constexpr std::array kRunGroupsBatch = {
    kRunGroups,     kIdxRunGroupsCreatedAt,   kIdxRunGroupsGroupType,
    kRunGroupItems, kIdxRunGroupItemsGroupId, kIdxRunGroupItemsRunId};
constexpr std::array kMemoryProposalsBatch = {
    kMemoryProposals,        kIdxMemoryProposalsStatus,
    kIdxMemoryProposalsType, kIdxMemoryProposalsSourceRunId,
    kMemoryProposalActions,  kIdxMemoryProposalActionsProposalId};
// Holds the items and their embeddings but not the decisions, which form the next migration's
// batch. A database may have stopped between the two, so the decisions must not be moved in here:
// where migration 009 is already done, they would not be created by it.
constexpr std::array kSavedMemoryItemsBatch = {
    kSavedMemoryItems,        kIdxSavedMemoryItemsScope,  kIdxSavedMemoryItemsStatus,
    kIdxSavedMemoryItemsType, kIdxSavedMemoryItemsPinned, kSavedMemoryEmbeddings};
constexpr std::array kSavedMemoryDecisionsBatch = {kSavedMemoryDecisions,
                                                   kIdxSavedMemoryDecisionsItemId};
constexpr std::array kSourceAssetsBatch = {
    kProjectThreadSources, kIdxProjectThreadSourcesThreadId, kIdxProjectThreadSourcesSourceThreadId,
    kSourceAssets,         kIdxSourceAssetsProvider,         kIdxSourceAssetsThreadId};
// Leaves out the index on status, because the snapshots table has no such column until migration
// 013.
constexpr std::array kTrainingStateBatch = {kTrainingDatasetState, kTrainingDatasetSnapshots,
                                            kIdxTrainingDatasetSnapshotsCreatedAt};
// Statements that go with the column additions of migration 013. They depend on the new status
// column, so they can succeed only after its ALTER TABLE.
constexpr std::array kTrainingReleasesTail = {kIdxTrainingDatasetSnapshotsStatus};
constexpr std::array kTrainingExperimentsBatch = {
    kTrainingExperiments, kIdxTrainingExperimentsSnapshotId, kIdxTrainingExperimentsStatus};
constexpr std::array kEvalSuiteVersionsBatch = {kEvalSuiteVersions, kIdxEvalSuiteVersionsCreatedAt};
constexpr std::array kTrainingExperimentEventsBatch = {kTrainingExperimentEvents,
                                                       kIdxTrainingExperimentEventsExperimentId};
// Reports refer to eval_suite_versions and training_experiments, so this batch belongs after
// migrations 014 and 015. SQLite accepts a CREATE TABLE whose parent table is absent, but with
// foreign keys on, an insert that names such a parent fails.
constexpr std::array kQualityLoopBatch = {kQualityGateReports, kIdxQualityGateReportsExperimentId,
                                          kEvalCorrectionCandidates,
                                          kIdxEvalCorrectionCandidatesStatus};
constexpr std::array kInfluenceBatch = {kMemoryInfluenceAssessments,
                                        kIdxMemoryInfluenceAssessmentsMemoryId};

// Our own: the messages of a session (and COUNT(*) of messages, which uses the smallest index)
// without a scan of the whole table.
constexpr std::string_view kIdxMessagesSessionId =
    "CREATE INDEX IF NOT EXISTS idx_messages_session_id ON messages(session_id)";
// An array of one, since a migration's batch is a view over a list of statements.
constexpr std::array kMessagesSessionIndexBatch = {kIdxMessagesSessionId};

// Our own: the number of messages rows, kept by triggers, so that the index's staleness test
// reads one row instead of counting the table. The last statement sets it from the table as it
// stands (a repeat sets it again).
constexpr std::string_view kMessageCount = R"(CREATE TABLE IF NOT EXISTS message_count (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  messages INTEGER NOT NULL
))";
// SQLite fires triggers once per row, so an INSERT of three messages adds 3. The UPDATE changes
// nothing while row 1 is absent, which is the state between the creation of the triggers and the
// last statement of the batch.
constexpr std::string_view kMessageCountInsertTrigger =
    R"(CREATE TRIGGER IF NOT EXISTS message_count_after_insert AFTER INSERT ON messages
BEGIN
  UPDATE message_count SET messages = messages + 1 WHERE id = 1;
END)";
// Also fires for messages removed by a cascade: deleting a session that holds 4 messages lowers
// the count by 4.
constexpr std::string_view kMessageCountDeleteTrigger =
    R"(CREATE TRIGGER IF NOT EXISTS message_count_after_delete AFTER DELETE ON messages
BEGIN
  UPDATE message_count SET messages = messages - 1 WHERE id = 1;
END)";
// The fixed id 1 satisfies the table's CHECK and makes REPLACE overwrite the row instead of adding
// a second. With 5 messages stored it writes (1, 5), and the next insert makes that 6, whatever
// the row held before.
constexpr std::string_view kMessageCountFromTable =
    "INSERT OR REPLACE INTO message_count (id, messages) VALUES (1, (SELECT COUNT(*) FROM "
    "messages))";
constexpr std::array kMessageCountBatch = {kMessageCount, kMessageCountInsertTrigger,
                                           kMessageCountDeleteTrigger, kMessageCountFromTable};

// Our own: every change the message index must follow, in commit order, kept by triggers on
// every connection. The index records the last `seq` it has applied, so an edit it missed (a
// process killed between the commit and the index's sync) still shows as stale, and the next sync
// applies what it lacks. `kind` 0 names a message, 1 a thread, 2 a project. Inserts into
// threads and projects add no row: they carry no document until a message joins them. A session
// moved or deleted names its thread, whose documents the sync reads again.
constexpr std::string_view kIndexJournal = R"(CREATE TABLE IF NOT EXISTS index_journal (
  seq INTEGER PRIMARY KEY,
  kind INTEGER NOT NULL,
  target INTEGER NOT NULL
))";
constexpr std::string_view kIndexJournalMessageInsert =
    R"(CREATE TRIGGER IF NOT EXISTS index_journal_message_insert AFTER INSERT ON messages
BEGIN
  INSERT INTO index_journal (kind, target) VALUES (0, NEW.id);
END)";
// Only changes to the listed columns are recorded; an UPDATE of role alone adds nothing. If the
// message index comes to use another column, that column must be added here. A content edit of
// message 5 writes one row, (0, 5). Renumbering 5 to 9 writes (0, 9) and then (0, 5), so that the
// document under the old id is looked at again too.
constexpr std::string_view kIndexJournalMessageUpdate =
    R"(CREATE TRIGGER IF NOT EXISTS index_journal_message_update
AFTER UPDATE OF id, session_id, content, created_at ON messages
BEGIN
  INSERT INTO index_journal (kind, target) VALUES (0, NEW.id);
  INSERT INTO index_journal (kind, target) SELECT 0, OLD.id WHERE OLD.id IS NOT NEW.id;
END)";
// By the time a reader sees this entry the message is gone, so a target that is not found in
// messages stands for a removal and is not an error.
constexpr std::string_view kIndexJournalMessageDelete =
    R"(CREATE TRIGGER IF NOT EXISTS index_journal_message_delete AFTER DELETE ON messages
BEGIN
  INSERT INTO index_journal (kind, target) VALUES (0, OLD.id);
END)";
// Names threads, not the session. Moving a session from thread 3 to thread 8 writes (1, 3) and (1,
// 8), because documents change on both sides; a new session id within the same thread writes one
// row. A change to the session's title or kind is not recorded.
constexpr std::string_view kIndexJournalSessionUpdate =
    R"(CREATE TRIGGER IF NOT EXISTS index_journal_session_update
AFTER UPDATE OF id, thread_id ON sessions
BEGIN
  INSERT INTO index_journal (kind, target) VALUES (1, OLD.thread_id);
  INSERT INTO index_journal (kind, target) SELECT 1, NEW.thread_id
    WHERE NEW.thread_id IS NOT OLD.thread_id;
END)";
// With foreign keys on, the session's messages go too and the message trigger records each of
// them. This entry also covers a connection without cascades, where the messages stay but no
// longer reach a thread.
constexpr std::string_view kIndexJournalSessionDelete =
    R"(CREATE TRIGGER IF NOT EXISTS index_journal_session_delete AFTER DELETE ON sessions
BEGIN
  INSERT INTO index_journal (kind, target) VALUES (1, OLD.thread_id);
END)";
// Title and project are the recorded properties of a thread, besides its id. Moving a thread to
// another project writes one row that names the thread, not the two projects.
constexpr std::string_view kIndexJournalThreadUpdate =
    R"(CREATE TRIGGER IF NOT EXISTS index_journal_thread_update
AFTER UPDATE OF id, project_id, title ON threads
BEGIN
  INSERT INTO index_journal (kind, target) VALUES (1, NEW.id);
  INSERT INTO index_journal (kind, target) SELECT 1, OLD.id WHERE OLD.id IS NOT NEW.id;
END)";
constexpr std::string_view kIndexJournalThreadDelete =
    R"(CREATE TRIGGER IF NOT EXISTS index_journal_thread_delete AFTER DELETE ON threads
BEGIN
  INSERT INTO index_journal (kind, target) VALUES (1, OLD.id);
END)";
// Renaming project 2 writes (2, 2): the kind first, then the id. Other columns, such as the
// description, leave no entry.
constexpr std::string_view kIndexJournalProjectUpdate =
    R"(CREATE TRIGGER IF NOT EXISTS index_journal_project_update AFTER UPDATE OF id, name ON projects
BEGIN
  INSERT INTO index_journal (kind, target) VALUES (2, NEW.id);
  INSERT INTO index_journal (kind, target) SELECT 2, OLD.id WHERE OLD.id IS NOT NEW.id;
END)";
constexpr std::string_view kIndexJournalProjectDelete =
    R"(CREATE TRIGGER IF NOT EXISTS index_journal_project_delete AFTER DELETE ON projects
BEGIN
  INSERT INTO index_journal (kind, target) VALUES (2, OLD.id);
END)";
// `seq` has no AUTOINCREMENT, so SQLite gives a new row one more than the largest seq present. If
// the newest rows were deleted, their numbers would be handed out again and an index that had
// already applied them would take the new changes for old ones. Anything that trims the journal
// must therefore leave its last row in place.
constexpr std::array kIndexJournalBatch = {kIndexJournal,
                                           kIndexJournalMessageInsert,
                                           kIndexJournalMessageUpdate,
                                           kIndexJournalMessageDelete,
                                           kIndexJournalSessionUpdate,
                                           kIndexJournalSessionDelete,
                                           kIndexJournalThreadUpdate,
                                           kIndexJournalThreadDelete,
                                           kIndexJournalProjectUpdate,
                                           kIndexJournalProjectDelete};

// Our own: each run's activation trace in the compact form the memory statistics count (the
// memory ids and their decisions), written by the run store in the transaction that logs the run,
// so the statistics need not read every run's whole request document. `entries` is NULL when the
// request holds no trace the statistics read. A run without a row, logged before the table or by
// another program, is read from its request. The triggers drop the row whenever its run is
// replaced, edited or deleted on any connection, so a row never disagrees with its run's request.
constexpr std::string_view kRunActivationTraces =
    R"(CREATE TABLE IF NOT EXISTS run_activation_traces (
  run_id INTEGER PRIMARY KEY,
  entries BLOB
))";
// An insert that replaced a run of the same id fires no delete trigger.
constexpr std::string_view kRunActivationTracesRunInsert =
    R"(CREATE TRIGGER IF NOT EXISTS run_activation_traces_run_insert AFTER INSERT ON runs
BEGIN
  DELETE FROM run_activation_traces WHERE run_id = NEW.id;
END)";
// Fires only when id or request_json is written, so recording a run's status or output later keeps
// its trace. Both ids are cleared: if run 4 becomes 9, the trace under 4 has lost its run, and one
// under 9 would describe a different request.
constexpr std::string_view kRunActivationTracesRunUpdate =
    R"(CREATE TRIGGER IF NOT EXISTS run_activation_traces_run_update
AFTER UPDATE OF id, request_json ON runs
BEGIN
  DELETE FROM run_activation_traces WHERE run_id IN (OLD.id, NEW.id);
END)";
// The trace table declares no foreign key, so this trigger does the work of a cascade, and does it
// on connections with foreign keys off as well.
constexpr std::string_view kRunActivationTracesRunDelete =
    R"(CREATE TRIGGER IF NOT EXISTS run_activation_traces_run_delete AFTER DELETE ON runs
BEGIN
  DELETE FROM run_activation_traces WHERE run_id = OLD.id;
END)";
// The triggers set an order for the writer: the run's row first, then its trace. A trace written
// before its run would be deleted by the insert trigger, and one written before a later change to
// request_json by the update trigger.
constexpr std::array kRunActivationTracesBatch = {
    kRunActivationTraces, kRunActivationTracesRunInsert, kRunActivationTracesRunUpdate,
    kRunActivationTracesRunDelete};

// Our own: how many times any connection has inserted, changed or deleted a saved item, kept by
// triggers, so a reader that keeps the items (the injection's) tells with one row whether they
// changed since it read them. Committed, the count only grows. The row is written last: where it
// is, every trigger is too, and a reader that finds none keeps nothing.
constexpr std::string_view kSavedMemoryItemChanges =
    R"(CREATE TABLE IF NOT EXISTS saved_memory_item_changes (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  changes INTEGER NOT NULL
))";
// The names must match those in the three CREATE TRIGGER texts below, as nothing checks them
// against each other at compile time. The element type is spelled out because deduction from
// string literals would give an array of const char*, which could not be returned as a span of
// string_view.
constexpr std::array<std::string_view, 3> kSavedMemoryItemChangeTriggers = {
    "saved_memory_item_changes_after_insert", "saved_memory_item_changes_after_update",
    "saved_memory_item_changes_after_delete"};
// Adds one per row, not per statement. While row 1 is absent the UPDATE matches nothing, so
// changes go uncounted until the batch's last statement has run.
constexpr std::string_view kSavedMemoryItemInsertTrigger =
    R"(CREATE TRIGGER IF NOT EXISTS saved_memory_item_changes_after_insert
AFTER INSERT ON saved_memory_items
BEGIN
  UPDATE saved_memory_item_changes SET changes = changes + 1 WHERE id = 1;
END)";
// Without a column list it fires for an UPDATE of any column, even one that writes the value
// already there. The count may thus report a change that altered nothing, which costs a reader one
// needless reload.
constexpr std::string_view kSavedMemoryItemUpdateTrigger =
    R"(CREATE TRIGGER IF NOT EXISTS saved_memory_item_changes_after_update
AFTER UPDATE ON saved_memory_items
BEGIN
  UPDATE saved_memory_item_changes SET changes = changes + 1 WHERE id = 1;
END)";
constexpr std::string_view kSavedMemoryItemDeleteTrigger =
    R"(CREATE TRIGGER IF NOT EXISTS saved_memory_item_changes_after_delete
AFTER DELETE ON saved_memory_items
BEGIN
  UPDATE saved_memory_item_changes SET changes = changes + 1 WHERE id = 1;
END)";
// IGNORE, not REPLACE: a repeat must keep the count. If it stood at 7 and went back to 0, seven
// more changes would bring it to 7 again, and a reader that remembered 7 would take its old items
// for current.
constexpr std::string_view kSavedMemoryItemChangesRow =
    "INSERT OR IGNORE INTO saved_memory_item_changes (id, changes) VALUES (1, 0)";
constexpr std::array kSavedMemoryItemChangesBatch = {
    kSavedMemoryItemChanges, kSavedMemoryItemInsertTrigger, kSavedMemoryItemUpdateTrigger,
    kSavedMemoryItemDeleteTrigger, kSavedMemoryItemChangesRow};

// Our own: the number of messages of each session, kept by triggers on every connection, so that
// a project's thread list adds up its threads' sessions instead of counting a million messages.
// Rows are keyed by the messages' session id whether or not that session still exists, as a
// count through the join would find them; a session's row goes once it counts none. After the
// triggers, two statements set the counts from the table as it stands (a repeat sets them again).
constexpr std::string_view kSessionMessageCounts =
    R"(CREATE TABLE IF NOT EXISTS session_message_counts (
  session_id INTEGER PRIMARY KEY,
  messages INTEGER NOT NULL
))";
// The first message of a session creates its row with 1; a later one conflicts on session_id and
// adds 1 to the stored count. No row has to be prepared when a session is created.
constexpr std::string_view kSessionMessageCountInsertTrigger =
    R"(CREATE TRIGGER IF NOT EXISTS session_message_counts_after_insert AFTER INSERT ON messages
BEGIN
  INSERT INTO session_message_counts (session_id, messages) VALUES (NEW.session_id, 1)
    ON CONFLICT (session_id) DO UPDATE SET messages = messages + 1;
END)";
// Lowers the count first and then drops the row if nothing is left: 2 becomes 1 and stays, while 1
// becomes 0 and the row is deleted. A session without a row therefore counts as having no
// messages, and readers must treat it as 0.
constexpr std::string_view kSessionMessageCountDeleteTrigger =
    R"(CREATE TRIGGER IF NOT EXISTS session_message_counts_after_delete AFTER DELETE ON messages
BEGIN
  UPDATE session_message_counts SET messages = messages - 1 WHERE session_id = OLD.session_id;
  DELETE FROM session_message_counts WHERE session_id = OLD.session_id AND messages <= 0;
END)";
// An UPDATE fires neither the insert nor the delete trigger, so a move needs one of its own that
// does the work of both. `UPDATE OF` fires whenever the column is assigned, even to the same
// value, and the WHEN clause filters that out. Moving one message from session 4, which holds 3,
// to the empty session 7 leaves 4 with 2 and gives 7 a row of 1.
constexpr std::string_view kSessionMessageCountMoveTrigger =
    R"(CREATE TRIGGER IF NOT EXISTS session_message_counts_after_move
AFTER UPDATE OF session_id ON messages WHEN NEW.session_id IS NOT OLD.session_id
BEGIN
  UPDATE session_message_counts SET messages = messages - 1 WHERE session_id = OLD.session_id;
  DELETE FROM session_message_counts WHERE session_id = OLD.session_id AND messages <= 0;
  INSERT INTO session_message_counts (session_id, messages) VALUES (NEW.session_id, 1)
    ON CONFLICT (session_id) DO UPDATE SET messages = messages + 1;
END)";
// Needed for a repeat: the plain INSERT that follows would break the primary key on rows already
// there, and rows of sessions that no longer have messages would otherwise remain.
constexpr std::string_view kSessionMessageCountsCleared = "DELETE FROM session_message_counts";
// GROUP BY yields a row only for sessions that occur in messages, which agrees with the triggers:
// there are no rows of zero. Messages of sessions 4, 4 and 7 give (4, 2) and (7, 1).
constexpr std::string_view kSessionMessageCountsFromTable =
    "INSERT INTO session_message_counts (session_id, messages) "
    "SELECT session_id, COUNT(*) FROM messages GROUP BY session_id";
// A thread's sessions without a scan of every session.
constexpr std::string_view kIdxSessionsThreadId =
    "CREATE INDEX IF NOT EXISTS idx_sessions_thread_id ON sessions(thread_id)";
// The order matters in two places: the triggers and both fill statements need the table, and the
// clearing must come directly before the fill.
constexpr std::array kSessionMessageCountsBatch = {kSessionMessageCounts,
                                                   kSessionMessageCountInsertTrigger,
                                                   kSessionMessageCountDeleteTrigger,
                                                   kSessionMessageCountMoveTrigger,
                                                   kSessionMessageCountsCleared,
                                                   kSessionMessageCountsFromTable,
                                                   kIdxSessionsThreadId};

// For a projects table made before it had an origin; the base CREATE TABLE already declares it.
// SQLite has no IF NOT EXISTS for ADD COLUMN and fails on a duplicate name, so each entry gives
// the table and column beside the statement. Both must agree with the SQL text. The default is
// required, since SQLite cannot add a NOT NULL column without a non-NULL one, and it becomes the
// value of existing rows.
constexpr std::array kProjectsOrigin = {ColumnAddition{
    "projects", "origin", "ALTER TABLE projects ADD COLUMN origin TEXT NOT NULL DEFAULT 'manual'"}};
// Existing threads read as 'import' after this, where existing projects read as 'manual'. The
// default must stay the same as the one in kThreads, or old and new databases would fill in
// different values.
constexpr std::array kThreadsOrigin = {ColumnAddition{
    "threads", "origin", "ALTER TABLE threads ADD COLUMN origin TEXT NOT NULL DEFAULT 'import'"}};
// Two entries, because an ALTER TABLE in SQLite adds one column. A table can have one of the two
// and lack the other, so each has its own names and statement. Both are NULL in existing rows.
constexpr std::array kSessionsFields = {
    ColumnAddition{"sessions", "title", "ALTER TABLE sessions ADD COLUMN title TEXT"},
    ColumnAddition{"sessions", "kind", "ALTER TABLE sessions ADD COLUMN kind TEXT"}};
// A table made from kMemoryProposalActions already has this column, in the base statements and in
// migration 007 alike, so the addition concerns a table created without it.
constexpr std::array kProposalActionDataJson = {
    ColumnAddition{"memory_proposal_actions", "data_json",
                   "ALTER TABLE memory_proposal_actions ADD COLUMN data_json TEXT"}};
// Existing snapshots become 'draft' through the default, while label, notes and updated_at read as
// NULL. `updated_at` has no time default like the one on created_at, because SQLite does not
// accept an expression in parentheses as the default of an added column; a reader has to handle
// NULL until a writer sets it.
constexpr std::array kTrainingReleaseColumns = {
    ColumnAddition{"training_dataset_snapshots", "status",
                   "ALTER TABLE training_dataset_snapshots ADD COLUMN status TEXT NOT NULL "
                   "DEFAULT 'draft'"},
    ColumnAddition{"training_dataset_snapshots", "label",
                   "ALTER TABLE training_dataset_snapshots ADD COLUMN label TEXT"},
    ColumnAddition{"training_dataset_snapshots", "notes",
                   "ALTER TABLE training_dataset_snapshots ADD COLUMN notes TEXT"},
    ColumnAddition{"training_dataset_snapshots", "updated_at",
                   "ALTER TABLE training_dataset_snapshots ADD COLUMN updated_at TEXT"}};

using K = MigrationKind;
// Listed in the order in which they build on each other: 013 alters the table of 012, 014 refers
// to its snapshots, and 017 to the tables of 014 and 015. In each entry the third field is the
// statement batch and the fourth the column additions, either of which may be empty; 013 is the
// one that uses both. New entries belong at the end, with an id that no other entry has.
const std::array kMigrations = {
    Migration{"20260223_001_projects_origin", K::add_columns, {}, kProjectsOrigin},
    Migration{"20260223_002_threads_origin", K::add_columns, {}, kThreadsOrigin},
    Migration{"20260223_003_sessions_fields", K::add_columns, {}, kSessionsFields},
    Migration{
        "20260223_004_annotations_and_fragment_backfill", K::batch_backfill, kAnnotationsBatch, {}},
    Migration{"20260223_005_uol_schema", K::batch, kUolBatch, {}},
    Migration{"20260223_006_run_groups", K::batch, kRunGroupsBatch, {}},
    Migration{"20260223_007_memory_proposals", K::batch, kMemoryProposalsBatch, {}},
    Migration{"20260223_008_memory_proposal_action_data_json",
              K::add_columns,
              {},
              kProposalActionDataJson},
    Migration{"20260226_009_saved_memory_items", K::batch, kSavedMemoryItemsBatch, {}},
    Migration{"20260302_010_saved_memory_decisions", K::batch, kSavedMemoryDecisionsBatch, {}},
    Migration{
        "20260704_011_source_assets_and_thread_derivations", K::batch, kSourceAssetsBatch, {}},
    Migration{"20260710_012_training_dataset_state", K::batch, kTrainingStateBatch, {}},
    Migration{"20260710_013_training_dataset_releases", K::add_columns, kTrainingReleasesTail,
              kTrainingReleaseColumns},
    Migration{"20260710_014_training_experiments", K::batch, kTrainingExperimentsBatch, {}},
    Migration{"20260710_015_eval_suite_versions", K::batch, kEvalSuiteVersionsBatch, {}},
    Migration{
        "20260710_016_training_experiment_events", K::batch, kTrainingExperimentEventsBatch, {}},
    Migration{"20260710_017_quality_loop_closure", K::batch, kQualityLoopBatch, {}},
    Migration{"20260710_018_memory_influence_assessments", K::batch, kInfluenceBatch, {}},
    Migration{"20261216_019_messages_session_index", K::batch, kMessagesSessionIndexBatch, {}},
    Migration{"20261216_020_message_count", K::batch, kMessageCountBatch, {}},
    Migration{"20261217_021_index_journal", K::batch, kIndexJournalBatch, {}},
    Migration{"20261217_022_run_activation_traces", K::batch, kRunActivationTracesBatch, {}},
    Migration{"20261217_023_saved_memory_item_changes", K::batch, kSavedMemoryItemChangesBatch, {}},
    Migration{"20261217_024_session_message_counts", K::batch, kSessionMessageCountsBatch, {}},
};
// Has to be raised with each new entry, so a migration cannot be lost or doubled in an edit
// without stopping the build. It does not notice two entries with the same id or in the wrong
// order.
static_assert(kMigrations.size() == 24);

}  // namespace

// The text id is the primary key, so a migration can be recorded once, and a second plain insert
// of it fails. An id that is edited in kMigrations no longer matches a row stored under its former
// spelling.
const std::string_view kCreateSchemaMigrations = R"(CREATE TABLE IF NOT EXISTS schema_migrations (
  id TEXT PRIMARY KEY,
  applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
))";

// A fragment is skipped when an annotation of kind 'fragment' with the same values already
// exists. SQLite evaluates the SELECT into a temporary table before inserting (it reads the table
// it writes), so the test sees only the annotations that existed when the statement started.
const std::string_view kFragmentBackfill = R"(INSERT INTO annotations
  (target_type, target_id, project_id, thread_id, title, note, tags, kind, created_at)
SELECT
  CASE WHEN f.message_id IS NOT NULL THEN 'message' ELSE 'thread' END,
  CASE WHEN f.message_id IS NOT NULL THEN f.message_id ELSE f.thread_id END,
  f.project_id, f.thread_id, f.title, f.note, f.tags, 'fragment', f.created_at
FROM memory_fragments AS f
WHERE NOT EXISTS (
  SELECT 1 FROM annotations AS a
  WHERE a.kind = 'fragment'
    AND a.project_id IS f.project_id
    AND a.thread_id IS f.thread_id
    AND a.target_type = CASE WHEN f.message_id IS NOT NULL THEN 'message' ELSE 'thread' END
    AND a.target_id = CASE WHEN f.message_id IS NOT NULL THEN f.message_id ELSE f.thread_id END
    AND a.title = f.title
    AND a.created_at = f.created_at
))";

// Views an array with static storage, so the span stays valid for the whole run of the program.
// The statements must be executed in the order given. Repeating them on an existing database is
// harmless but does not change a table that is already there; new columns need a migration.
std::span<const std::string_view> base_statements() {
  return kBase;
}

// The entries in turn hold views of the arrays above, which also have static storage, so a caller
// may keep an entry without copying its statements.
std::span<const Migration> migrations() {
  return kMigrations;
}

// Returns trigger names, not SQL, so a caller can compare them with the triggers a database holds,
// which SQLite lists by name in sqlite_master.
std::span<const std::string_view> saved_memory_item_change_triggers() {
  return kSavedMemoryItemChangeTriggers;
}

}  // namespace qm::schema
