import { invokeCommand, type CommandName } from "../lib/invokeCommand";
import type { CapsuleRegistry, CapsuleStatus } from "./capsuleTypes";

// One function per capsule command; each sends exactly the command's argument
// keys and resolves with its answer or rejects with the backend's error text.

function call<T>(name: CommandName, args?: Record<string, unknown>): Promise<T> {
  return invokeCommand<T>(name, args ?? {});
}

export interface CapsuleEntryInput {
  name: string;
  path: string;
  description?: string;
  color?: string;
}

export function getCapsuleRegistry(): Promise<CapsuleRegistry> {
  return call("get_capsule_registry");
}

export function createCapsuleEntry(entry: CapsuleEntryInput): Promise<CapsuleRegistry> {
  const args: Record<string, unknown> = { name: entry.name, path: entry.path };
  if (entry.description !== undefined) args.description = entry.description;
  if (entry.color !== undefined) args.color = entry.color;
  return call("create_capsule_entry", args);
}

export function createCapsuleFile(path: string, passphrase: string): Promise<CapsuleStatus> {
  return call("create_capsule", { path, passphrase });
}

export function setActiveCapsuleEntry(capsuleId: string): Promise<CapsuleRegistry> {
  return call("set_active_capsule_entry", { capsuleId });
}

export function openCapsule(path: string, passphrase: string): Promise<CapsuleStatus> {
  return call("open_capsule", { path, passphrase });
}

export function renameCapsuleEntry(capsuleId: string, newName: string): Promise<CapsuleRegistry> {
  return call("rename_capsule_entry", { capsuleId, newName });
}

export function deleteCapsuleEntry(capsuleId: string, deleteFile: boolean): Promise<CapsuleRegistry> {
  return call("delete_capsule_entry", { capsuleId, deleteFile });
}

export function getCapsuleStatus(): Promise<CapsuleStatus> {
  return call("get_capsule_status");
}
