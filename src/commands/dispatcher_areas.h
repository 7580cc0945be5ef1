#pragma once
// The dispatcher's wrappers are compiled in two units, each holding the wrappers of a run of the
// table's areas (dispatcher_capsule_runs_memory.cpp, dispatcher_library_knowledge_training.cpp).
// A wrapper instantiates the argument readers and answer writers of its row; one unit holding all
// of them took minutes and close to 2 GB to optimise. Every unit that includes the table also
// parses every area's headers and the table itself, so more units would cost more than they save.

#include <span>

#include "commands/dispatcher.h"

namespace qm::dispatch_areas {

// Each unit's entries, in table order.
std::span<const CommandEntry> capsule_runs_memory_entries();
std::span<const CommandEntry> library_knowledge_training_entries();

}  // namespace qm::dispatch_areas
