#pragma once
// The last step of a full build: the segments, small databases with disjoint document ids in
// message order, compacted into one index. The engine can be stopped only as each table starts
// or ends, and most of a merge's time goes to a few large tables, so a merge in this process
// keeps a stop waiting for the table under way. The merge therefore runs in a child process of
// its own (the program quillmark-index-merge) that a stop kills; in this process only when that
// program cannot be started.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qm::index_merge {

inline constexpr std::string_view kProgramName = "quillmark-index-merge";

// Merges `segments` into a new index at `output`, keeping their document ids. `stop`, when set,
// is asked as each table starts and ends; a stop fails with code `cancelled`. Any other failure
// is the engine's text alone.
Status merge_here(const std::vector<std::filesystem::path>& segments,
                  const std::filesystem::path& output, const std::function<bool()>& stop);

// The merge program belonging to the running executable, if there is one.
std::optional<std::filesystem::path> find_program();

struct ChildOptions {
  // Asked every few milliseconds while the child runs; once true, the child is killed.
  std::function<bool()> stop;
  // Called with the child's pid once it started (tests hold the child there).
  std::function<void(pid_t)> started;
};

// Runs merge_here in a child process of `program` and waits for it. Answers as merge_here does: a
// stop kills the child at once and fails with code `cancelled`; a child that fails or dies by
// itself fails with its own text. Either way the child is reaped before this returns, and what it
// wrote of `output` is left for the caller to remove. None when the child could not be started
// or could not run (exit status 127).
std::optional<Status> merge_in_child(const std::filesystem::path& program,
                                     const std::vector<std::filesystem::path>& segments,
                                     const std::filesystem::path& output,
                                     const ChildOptions& options);

// The merge program's own main: `quillmark-index-merge PARENT_PID OUTPUT SEGMENT...`. Exits 0
// once merged, 1 with the failure's text on standard error, 2 on wrong arguments; it is killed
// with its parent, and does nothing when started by another process than PARENT_PID.
int run_program(int argc, char** argv);

}  // namespace qm::index_merge
