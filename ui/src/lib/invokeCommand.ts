// The one road from the page to the backend. The transport object is injected by the desktop shell (or by a
// browser test) before the page loads. On top of it only the read cache (readCache.ts) gives an answer again;
// there is no retry, no time-out, no logging.
import type { CommandName } from "./commandNames";
import { sendCommand } from "./readCache";

export type { CommandName };

/** The shell's own file dialog: no backend command, so it sits outside the generated name list. Like any command
 * that is no read, it makes the read cache forget. */
export type ShellDialogCommand = "plugin:dialog|open";

export type CommandArgs = Record<string, unknown>;

/** What long work says while it runs: an import ("reading", "writing", "media") or the index ("catching_up",
 * "rebuilding"); `total` is 0 while not known yet. */
export interface ProgressEvent {
  task: "import" | "index";
  phase: string;
  done: number;
  total: number;
}

export interface CommandBridge {
  invoke(name: string, args: CommandArgs): Promise<unknown>;
  /** Calls `callback` with each progress event (at most about ten a second per task, always the latest); the
   * answer stops it. Absent in an older bridge. */
  listen?(callback: (event: ProgressEvent) => void): () => void;
}

declare global {
  interface Window {
    __QUILLMARK_IPC__?: CommandBridge;
  }
}

/**
 * Sends one named command with its camelCase arguments. Resolves with the decoded JSON answer; rejects with
 * whatever the bridge rejects with (the backend's error text as a plain string). Outside the desktop program the
 * call fails with the environment's own error, turned into a rejection because the function is async.
 */
export async function invokeCommand<T = unknown>(name: CommandName | ShellDialogCommand, args: CommandArgs = {}): Promise<T> {
  return (await sendCommand(window.__QUILLMARK_IPC__!, name, args)) as T;
}

/**
 * Listens to the backend's progress events; answers the function that stops listening. Without a bridge, or with
 * one that sends no events, the callback is simply never called.
 */
export function listenToProgress(callback: (event: ProgressEvent) => void): () => void {
  const bridge = typeof window === "undefined" ? undefined : window.__QUILLMARK_IPC__;
  if (typeof bridge?.listen !== "function") return () => {};
  return bridge.listen(callback);
}

/** Asks the running import or index rebuild to stop; answered at once, whether or not one runs. Its own command
 * answers "Import cancelled" (or the rebuild's text) once it has stopped. */
export async function cancelLongWork(): Promise<void> {
  await window.__QUILLMARK_IPC__!.invoke("plugin:task|cancel", {});
}

/** True when the page runs inside the desktop program, i.e. the command bridge object is present. */
export function hasCommandBridge(): boolean {
  return typeof window !== "undefined" && window.__QUILLMARK_IPC__ != null;
}
