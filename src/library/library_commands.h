#pragma once
// The command functions of the conversation library area, named in the command table
// (commands/command_table.h). Each takes the inputs of its row, in the row's order.

namespace qm {}  // namespace qm
