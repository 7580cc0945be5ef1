// The one road from the page to the backend. The transport object is injected by the desktop shell (or by a
// browser test) before the page loads. On top of it only the shared reads are shared between the callers of one
// view (sharedReads.ts); there is no retry, no time-out, no logging.
import type { CommandName } from "./commandNames";
import { sendCommand } from "./sharedReads";

export type { CommandName };

export type CommandArgs = Record<string, unknown>;

/** One step of a long command or of the index worker, as the backend reports it. */
export interface ProgressEvent {
  task: string;
  phase: string;
  done: number;
  total: number;
}

export interface CommandBridge {
  invoke(name: string, args: CommandArgs): Promise<unknown>;
  /** Present where the backend reports progress; answers the function that stops the listening. */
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
export async function invokeCommand<T = unknown>(name: CommandName, args: CommandArgs = {}): Promise<T> {
  return (await sendCommand(window.__QUILLMARK_IPC__!, name, args)) as T;
}

/**
 * Hears the backend's progress events until the answered function is called. A transport without events
 * (an older shell, a test double) gives none, and the page then shows long work without counts.
 */
export function listenToProgress(callback: (event: ProgressEvent) => void): () => void {
  const listen = typeof window === "undefined" ? undefined : window.__QUILLMARK_IPC__?.listen;
  if (typeof listen !== "function") return () => undefined;
  const unlisten = listen.call(window.__QUILLMARK_IPC__, (event) => {
    if (isProgressEvent(event)) callback(event);
  });
  return typeof unlisten === "function" ? unlisten : () => undefined;
}

function isProgressEvent(value: unknown): value is ProgressEvent {
  if (value == null || typeof value !== "object") return false;
  const event = value as Record<string, unknown>;
  return typeof event.task === "string" && typeof event.phase === "string" && Number.isFinite(event.done) && Number.isFinite(event.total);
}

/** True when the page runs inside the desktop program, i.e. the command bridge object is present. */
export function hasCommandBridge(): boolean {
  return typeof window !== "undefined" && window.__QUILLMARK_IPC__ != null;
}

/**
 * The text shown for a failure: an error object's bare message, anything else (a command's rejection is already a
 * string) as its text form. Stores record failures through this so backend texts appear without a prefix.
 */
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

/**
 * The page convention for a failure a page shows itself: the rejection's text form. A backend error text stays
 * unchanged; an error raised by the page's own code reads "Error: " followed by its message.
 */
export function failureText(failure: unknown): string {
  return String(failure);
}
