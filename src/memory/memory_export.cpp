#include "memory/memory_export.h"

#include <mutex>

#include "memory/memory_health.h"
#include "memory/memory_json.h"
#include "memory/memory_text.h"
#include "platform/file_io.h"
#include "platform/time_text.h"
#include "platform/utf8.h"

namespace qm {
namespace {

struct LocalExportState {
  std::mutex mutex;
  std::optional<MemoryExportResult> last;
  bool poisoned = false;
};

LocalExportState& local_export_state() {
  static LocalExportState state;
  return state;
}

constexpr std::string_view kItemsQuery =
    "SELECT id, type, scope, scope_id, key, value, confidence, status, source_kind, source_id, "
    "tags, expires_at, pinned, created_at, updated_at, last_confirmed_at FROM saved_memory_items "
    "ORDER BY status, pinned DESC, scope, key, id";
constexpr std::string_view kProposalsQuery =
    "SELECT id, proposal_type, source_run_id, target_scope, payload_json, status, created_at, "
    "reviewed_at FROM memory_proposals ORDER BY created_at DESC, id DESC";
constexpr std::string_view kDecisionsQuery =
    "SELECT id, item_id, action, summary, data_json, created_at FROM saved_memory_decisions "
    "ORDER BY created_at DESC, id DESC";
constexpr std::string_view kActionsQuery =
    "SELECT id, proposal_id, action, actor, notes, data_json, created_at "
    "FROM memory_proposal_actions ORDER BY created_at DESC, id DESC";

std::string text_member(const nlohmann::json& row, const char* name, std::string_view fallback) {
  const auto it = row.find(name);
  if (it == row.end() || !it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}

std::filesystem::path export_folder(const std::filesystem::path& db_path,
                                    const std::string& profile,
                                    const std::optional<std::string>& export_dir) {
  if (export_dir && !is_blank(*export_dir)) return *export_dir;
  if (profile == "dgx" || profile == "dgx_direct") return std::string(kDefaultDgxExportDir);
  const std::filesystem::path parent = db_path.parent_path();
  if (parent.empty()) return "quillmark-export";
  return parent / "exports" / "quillmark";
}

// A folder the user names is refused when it is relative (it would land wherever the program
// happened to start) or when it is the data directory or its config folder, where the bundle's
// files would sit among the capsules and the program's own settings. Links are followed, so
// another name for either is refused too.
Status check_chosen_export_folder(const std::filesystem::path& folder,
                                  const std::filesystem::path& data_dir) {
  if (!folder.is_absolute()) return fail("Export folder must be an absolute path");
  std::error_code ec;
  const auto resolved = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return {};  // unreadable on the way: creating it answers the system's text
  for (const auto& own : {data_dir, data_dir / "config"}) {
    const auto own_resolved = std::filesystem::weakly_canonical(own, ec);
    if (!ec && own_resolved == resolved) {
      return fail("Export folder must not be the app data directory or its config folder");
    }
  }
  return {};
}

std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.string());
}

}  // namespace

Status write_json_file(const std::filesystem::path& path, const nlohmann::json& value) {
  return write_file_replacing(path, pretty_json_text(value) + "\n");
}

std::string render_current_truth(std::string_view exported_at, const MemoryHealthExport& health,
                                 const std::vector<nlohmann::json>& items) {
  std::vector<std::string> lines = {
      "# Quillmark Current Truth",
      "",
      "Exported: " + std::string(exported_at),
      "Source: quillmark local capsule",
      "",
      "## Memory Health",
      "- Active memories: " + std::to_string(health.active_count),
      "- Deprecated memories: " + std::to_string(health.deprecated_count),
      "- Pending proposals: " + std::to_string(health.pending_proposal_count),
      "- Conflicts: " + std::to_string(health.conflict_count),
      "- Old unconfirmed memories: " + std::to_string(health.old_unconfirmed_count),
      "",
      "## Active Saved Memory",
  };
  for (const auto& row : items) {
    const auto status = row.find("status");
    if (status == row.end() || !status->is_string() || status->get<std::string>() != "active") {
      continue;
    }
    lines.push_back("- **" + text_member(row, "type", "memory") + " / " +
                    text_member(row, "scope", "unknown") + " / " +
                    text_member(row, "key", "memory") + ":** " + text_member(row, "value", ""));
  }
  lines.emplace_back("");
  lines.emplace_back("## Conflicts");
  if (health.conflicts.empty()) {
    lines.emplace_back("- No active saved-memory conflicts detected.");
  }
  for (const auto& conflict : health.conflicts) {
    std::string ids;
    for (std::size_t i = 0; i < conflict.item_ids.size(); ++i) {
      if (i > 0) ids += ", ";
      ids += std::to_string(conflict.item_ids[i]);
    }
    lines.push_back("- " + conflict.scope + " / " + conflict.key + ": item ids [" + ids + "]");
  }
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

Result<MemoryExportResult> export_memory_bundle(const OpenCapsule& capsule,
                                                const MemoryExportRequest& req) {
  const std::string profile = req.profile.value_or("portable");
  const std::filesystem::path folder = export_folder(capsule.db_path, profile, req.export_dir);
  if (req.export_dir && !is_blank(*req.export_dir)) {
    // Capsules lie directly in the data directory.
    const auto data_dir = capsule.db_path.parent_path();
    if (auto allowed = check_chosen_export_folder(folder, data_dir); !allowed) {
      return allowed.failure();
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  // Temporary files of an export that was killed before its renames.
  remove_temporary_files(folder);

  const sql::Connection& db = capsule.db();
  auto health = get_memory_health(db);
  if (!health) return health.failure();
  auto items = query_rows_as_json(db, kItemsQuery);
  if (!items) return items.failure();
  auto proposals = query_rows_as_json(db, kProposalsQuery);
  if (!proposals) return proposals.failure();
  auto decisions = query_rows_as_json(db, kDecisionsQuery);
  if (!decisions) return decisions.failure();
  auto actions = query_rows_as_json(db, kActionsQuery);
  if (!actions) return actions.failure();

  MemoryExportResult result;
  result.exported_at = now_rfc3339_offset();
  result.profile = profile;
  result.export_dir = path_text(folder);
  const auto truth_path = folder / "quillnote-current-truth.md";
  const auto bundle_path = folder / "quillnote-memory-bundle.json";
  const auto provenance_path = folder / "quillnote-provenance.json";
  const auto conflicts_path = folder / "quillnote-conflicts.json";
  result.current_truth_path = path_text(truth_path);
  result.memory_bundle_path = path_text(bundle_path);
  result.provenance_path = path_text(provenance_path);
  result.conflicts_path = path_text(conflicts_path);
  result.health = std::move(*health);

  const nlohmann::json health_value = memory_health_value(result.health);
  if (auto s = write_file_replacing(
          truth_path, render_current_truth(result.exported_at, result.health, *items));
      !s) {
    return s.failure();
  }
  const nlohmann::json bundle = {{"exported_at", result.exported_at},
                                 {"health", health_value},
                                 {"pending_proposals", *proposals},
                                 {"profile", profile},
                                 {"saved_memory", *items},
                                 {"schema_version", "quillnote.memory_bundle.v1"}};
  if (auto s = write_json_file(bundle_path, bundle); !s) return s.failure();
  const nlohmann::json provenance = {{"exported_at", result.exported_at},
                                     {"memory_proposal_actions", *actions},
                                     {"saved_memory_decisions", *decisions},
                                     {"schema_version", "quillnote.provenance.v1"}};
  if (auto s = write_json_file(provenance_path, provenance); !s) return s.failure();
  const nlohmann::json conflicts = {{"conflicts", health_value["conflicts"]},
                                    {"exported_at", result.exported_at},
                                    {"schema_version", "quillnote.conflicts.v1"}};
  if (auto s = write_json_file(conflicts_path, conflicts); !s) return s.failure();

  LocalExportState& state = local_export_state();
  std::lock_guard lock(state.mutex);
  if (state.poisoned) return fail("Local export state poisoned");
  state.last = result;
  return result;
}

std::optional<MemoryExportResult> read_last_export() {
  LocalExportState& state = local_export_state();
  std::lock_guard lock(state.mutex);
  if (state.poisoned) return std::nullopt;
  return state.last;
}

}  // namespace qm
