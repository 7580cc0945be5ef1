#pragma once
// One wrapper per command: reads its arguments, calls its function, answers once.

#include "commands/command_names.h"
#include "commands/invoke.h"

namespace qm {

#define QM_DECLARE_HANDLER(name) CommandReply handle_##name(CommandContext& ctx, const Invoke& invoke);
QM_FOR_EACH_COMMAND(QM_DECLARE_HANDLER)
#undef QM_DECLARE_HANDLER

}  // namespace qm
