#include "capsule/runtime_state.h"
#include "commands/handlers.h"

#include <nlohmann/json.hpp>

namespace qm {

CommandReply handle_get_capsule_status(CommandContext& ctx, const Invoke&) {
  std::lock_guard lock(ctx.state.mutex);
  if (ctx.state.poisoned) return CommandReply::error("Capsule state poisoned");
  const auto& s = ctx.state.capsule;
  nlohmann::ordered_json status{{"is_open", s.db_path.has_value()},
                                {"path", s.db_path ? nlohmann::ordered_json(*s.db_path) : nullptr},
                                {"opened_at", s.opened_at ? nlohmann::ordered_json(*s.opened_at) : nullptr}};
  return CommandReply::json(status.dump());
}

}  // namespace qm
