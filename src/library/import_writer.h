#pragma once
// Turns one ChatGPT, Claude or Grok account export into a new library source: one project with
// one thread per conversation that has messages, each with one 'chat' session, plus for Claude
// its saved memory and for an archive its media files. All rows are written in one deferred
// transaction: the import lands whole or not at all (a rollback also removes the media files it
// added). It reports its progress (task "import": "reading", "writing", "media") through its
// watch and, once that is cancelled, stops at the next safe point with "Import cancelled".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/export_reader.h"
#include "storage/sqlite.h"

namespace qm {

struct ImportOutcome {
  std::string summary;                    // "Imported 3 ChatGPT conversations and 0 media assets."
  std::vector<std::int64_t> message_ids;  // the new messages, for the index
};

// Lower-cases the provider ("Provider must be chatgpt, claude, or grok."), reads the export and
// writes it. An export in which the provider finds no conversation with a message is refused
// with a text that says what it looks like ("This archive holds no ChatGPT conversations; it
// looks like a Claude export."), as is one the provider's reader cannot read when it looks like
// another provider's. `db_path` only places the media folder.
Result<ImportOutcome> ingest_ai_export(const sql::Connection& db,
                                       const std::filesystem::path& db_path,
                                       std::string_view provider,
                                       const std::filesystem::path& export_path,
                                       const ImportWatch& watch = {});

// The project and its threads, sessions and messages; answers the project id. Messages whose
// role is "system" or whose content is blank are left out; the new message ids are appended to
// `message_ids`. Reports "writing" progress (messages) and stops once the watch is cancelled.
Result<std::int64_t> insert_imported_conversations(
    const sql::Connection& db, std::string_view provider, const std::string& project_name,
    const std::string& project_description, const std::vector<ImportedConversation>& conversations,
    std::vector<std::int64_t>& message_ids, const ImportWatch& watch = {});

// The account memory and each project memory of a Claude "memories.json" as active global
// saved memory items, each with its 'imported' decision; answers how many were written.
Result<std::int64_t> import_claude_memories(const sql::Connection& db,
                                            std::string_view memory_text);

}  // namespace qm
