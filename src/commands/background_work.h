#pragma once
// The end of the program's background work, in the one order that leaves the capsule whole: run
// by the program's owner once no command runs any more (the command thread and the long-work
// lane have ended).
//
//   the index flusher drains   every index commit is on the disk, its folder marked clean
//   the memory API stops       its thread joined, its connection closed
//   the copy-back drains       every commit is in the database file itself
//   the shared connection      closes last; as the last one on the file it copies back what
//                              a reader kept the copy-back from, and removes the log
//
// Each thread is joined, so nothing that outlives this call runs under a destroyed object.

#include "capsule/runtime_state.h"

namespace qm {

void stop_background_work(ManagedState& state);

}  // namespace qm
