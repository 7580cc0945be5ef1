// The wrappers of the capsule, capsule-registry and provider-credential commands: the twelve
// commands that work while no capsule is open.

#include "capsule/capsule_commands.h"

#include "commands/command_rows.h"
#include "commands/handlers.h"
#include "platform/credential_store.h"

namespace qm {

// The wrappers in this file share one shape: the row names the inputs to read, the function takes
// them in the row's order, and the reply of run_command goes back unchanged. Here those inputs are
// the handle, the state, the path and the passphrase, matching create_capsule's parameters one for
// one.
CommandReply handle_create_capsule(CommandContext& ctx, const Invoke& invoke) {
  return run_command(ctx, invoke, rows::create_capsule, create_capsule);
}

CommandReply handle_open_capsule(CommandContext& ctx, const Invoke& invoke) {
  return run_command(ctx, invoke, rows::open_capsule, open_capsule);
}

CommandReply handle_get_capsule_status(CommandContext& ctx, const Invoke& invoke) {
  return run_command(ctx, invoke, rows::get_capsule_status, get_capsule_status);
}

CommandReply handle_get_capsule_registry(CommandContext& ctx, const Invoke& invoke) {
  // Reads only the application handle, not the managed state, so the registry function gets
  // nothing about the open capsule from here.
  return run_command(ctx, invoke, rows::get_capsule_registry, get_capsule_registry);
}

CommandReply handle_create_capsule_entry(CommandContext& ctx, const Invoke& invoke) {
  return run_command(ctx, invoke, rows::create_capsule_entry, create_capsule_entry);
}

CommandReply handle_set_active_capsule_entry(CommandContext& ctx, const Invoke& invoke) {
  return run_command(ctx, invoke, rows::set_active_capsule_entry, set_active_capsule_entry);
}

CommandReply handle_rename_capsule_entry(CommandContext& ctx, const Invoke& invoke) {
  return run_command(ctx, invoke, rows::rename_capsule_entry, rename_capsule_entry);
}

// The page gives no state here; the registry reads it only to refuse deleting the file of the
// capsule that is open.
CommandReply handle_delete_capsule_entry(CommandContext& ctx, const Invoke& invoke) {
  // A lambda takes the function's place because the row yields three values while
  // delete_capsule_entry takes four. Its parameters must keep the row's order: handle, capsule id,
  // file flag.
  return run_command(ctx, invoke, rows::delete_capsule_entry,
                     [&ctx](const AppHandle& app, const std::string& capsule_id, bool delete_file) {
                       // The state goes in second, between the handle and the id, where the
                       // function expects it.
                       return delete_capsule_entry(app, ctx.state, capsule_id, delete_file);
                     });
}

CommandReply handle_get_provider_credential(CommandContext& ctx, const Invoke& invoke) {
  return run_command(ctx, invoke, rows::get_provider_credential, get_provider_credential);
}

CommandReply handle_set_provider_credential(CommandContext& ctx, const Invoke& invoke) {
  return run_command(ctx, invoke, rows::set_provider_credential, set_provider_credential);
}

CommandReply handle_clear_provider_credentials(CommandContext& ctx, const Invoke& invoke) {
  // The ids arrive as one list, so a single call covers several providers.
  return run_command(ctx, invoke, rows::clear_provider_credentials, clear_provider_credentials);
}

CommandReply handle_get_credential_store_status(CommandContext& ctx, const Invoke& invoke) {
  // The row has no inputs, so the function is called without arguments.
  return run_command(ctx, invoke, rows::get_credential_store_status, get_credential_store_status);
}

}  // namespace qm
