#pragma once
// The export bundle: the open capsule's reviewed memory written into a folder as four files that
// other tools read without the application.
//
//   quillnote-current-truth.md     Markdown summary: health, active items, conflicts
//   quillnote-memory-bundle.json   "quillnote.memory_bundle.v1": health, items, proposals
//   quillnote-provenance.json      "quillnote.provenance.v1": decisions and proposal actions
//   quillnote-conflicts.json       "quillnote.conflicts.v1": the health's conflict groups
//
// JSON files are pretty-printed (two blanks) with members in byte order and end with a line
// feed. Each file is written to a temporary file in the export folder and renamed into place, so
// a reader never sees a half-written file. The last successful export of the process is kept for
// the memory API's export-status route.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "capsule/capsule_commands.h"
#include "memory/memory_records.h"
#include "records/record.h"

namespace qm {

struct MemoryExportResult {
  std::string exported_at;
  std::string profile;
  std::string export_dir;
  std::string current_truth_path;
  std::string memory_bundle_path;
  std::string provenance_path;
  std::string conflicts_path;
  MemoryHealthExport health;
  bool operator==(const MemoryExportResult&) const = default;
};
QM_RECORD(MemoryExportResult, "MemoryExportResult", QM_FIELD(exported_at), QM_FIELD(profile),
          QM_FIELD(export_dir), QM_FIELD(current_truth_path), QM_FIELD(memory_bundle_path),
          QM_FIELD(provenance_path), QM_FIELD(conflicts_path), QM_FIELD(health))

inline constexpr std::string_view kDefaultDgxExportDir = "/lab/rag/context";

// Profile "portable" when absent. Folder: `export_dir` unless absent or blank; "/lab/rag/context"
// for the profiles "dgx" and "dgx_direct"; else "exports/quillmark" beside the database. Reads the
// rows on the capsule's connection.
Result<MemoryExportResult> export_memory_bundle(const OpenCapsule& capsule,
                                                const MemoryExportRequest& req);

// The Markdown summary, ending with a line feed. `items` are saved memory rows as JSON objects.
std::string render_current_truth(std::string_view exported_at, const MemoryHealthExport& health,
                                 const std::vector<nlohmann::json>& items);

// Pretty JSON and a final line feed, written through a temporary file in the same folder and a
// rename (write_file_replacing of platform/file_io.h).
Status write_json_file(const std::filesystem::path& path, const nlohmann::json& value);

// A copy of the last successful export, or none (also when its lock was poisoned).
std::optional<MemoryExportResult> read_last_export();

}  // namespace qm
