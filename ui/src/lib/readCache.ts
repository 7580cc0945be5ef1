// The one place where the page reuses an answer of a read instead of asking the backend again. Every answer is
// filed by its command and arguments (readKey), and each of three policies says how long an answer serves:
//
// - Early answers: the document's head sends the start-up reads and the first reads of the address shown before
//   the page's code runs (app/startReads.ts). Each serves the first call with the same command and arguments,
//   once, and only while nothing has been written, no other address shown and nothing clicked or typed since.
// - Shared reads: the improvement lifecycle strip reads memory health and the training records beside its page,
//   which reads some of them too. Callers share one answer until anything may have changed it: a command that
//   is not a read, a change event, a move to another page or a new bridge. What a click or a key asks for (a
//   Refresh) is read afresh, so a user action forgets them too.
// - Reused between writes: one Lab turn asks for the saved-memory injection and the retrieval more than once
//   for the same text (the composer's preview, the preview dialog, the turn itself). A reader's latest answer is
//   given again while no command that may write has been sent or answered since it was asked, on the same bridge;
//   a click does not forget it, since the turn a click starts wants the very answer its preview showed.
//
// A failed read is never reused: the next caller (a Retry) asks again. Every caller gets a copy of its own, as
// pages sort or edit what they are given.
import { IMPROVE_LIFECYCLE_CHANGED_EVENT, KNOWLEDGE_CHANGED_EVENT, MEMORY_CHANGED_EVENT, WORK_CHANGED_EVENT } from "./windowEvents";
import type { CommandName } from "./commandNames";

declare global {
  interface Window {
    __QUILLMARK_EARLY_READS__?: Record<string, Promise<unknown> | undefined>;
  }
}

export interface ReadBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
}

/** How an answer is filed: a later call with the same command and arguments finds it. */
export function readKey(name: string, args: Record<string, unknown>): string {
  return `${name} ${JSON.stringify(args)}`;
}

// Reads not named get_… or list_…: a search and the injection preview compose an answer and store nothing.
const OTHER_READS: ReadonlySet<string> = new Set(["retrieve", "build_saved_memory_injection"]);

/** The backend's reads are named get_… and list_…, with two others; every other command may write. */
export function isRead(name: string): boolean {
  return name.startsWith("get_") || name.startsWith("list_") || OTHER_READS.has(name);
}

const copyOf = <T>(value: T): T => (value === undefined ? value : structuredClone(value));

// What a user does; in the capture phase, so the answers are gone before the page's own handler reads.
const USER_ACTIONS = ["pointerdown", "keydown", "click", "input"] as const;

// ---- Early answers -------------------------------------------------------------------------------------------

/** A read named by its command and its arguments, as the page's own call will send it. */
export type EarlyRead = readonly [CommandName, Record<string, unknown>];

/** The early answer of `name` with `args`, taken out so nobody is served it twice; null when there is none. */
function takeEarlyRead(name: string, args: Record<string, unknown>): Promise<unknown> | null {
  const answers = typeof window === "undefined" ? undefined : window.__QUILLMARK_EARLY_READS__;
  if (!answers) return null;
  const key = readKey(name, args);
  const answer = answers[key];
  if (!answer) return null;
  delete answers[key];
  return answer;
}

/**
 * Sends reads now whose answers the first callers will take, and answers them in the same order; nothing (an
 * empty list) outside the desktop program.
 */
export function sendEarlyReads(reads: readonly EarlyRead[]): Promise<unknown>[] {
  const bridge = typeof window === "undefined" ? undefined : window.__QUILLMARK_IPC__;
  if (!bridge || reads.length === 0) return [];
  const answers = (window.__QUILLMARK_EARLY_READS__ ??= {});
  return reads.map(([name, args]) => {
    const answer = bridge.invoke(name, args);
    // A rejection is the taker's to handle; one nobody takes is no page error.
    answer.catch(() => undefined);
    answers[readKey(name, args)] = answer;
    return answer;
  });
}

/** Drops every early answer not taken yet: a write may have changed what they say. */
export function dropEarlyReads(): void {
  if (typeof window !== "undefined") delete window.__QUILLMARK_EARLY_READS__;
}

/**
 * A page shown anew reads afresh. Early answers were meant for the address the page opened on and serve no
 * other, so they stay only while the page shown is still on that address.
 */
export function forgetReadsOnPageShown(onOpeningAddress: boolean): void {
  forgetSharedReads();
  if (!onOpeningAddress) dropEarlyReads();
}

// ---- Shared reads --------------------------------------------------------------------------------------------

/** The reads whose answers are shared: none of them depends on anything but the capsule's rows. */
export const SHARED_READS: ReadonlySet<CommandName> = new Set<CommandName>([
  "get_memory_health",
  "get_training_state",
  "list_training_snapshots",
  "list_training_experiments",
  "list_quality_gate_reports",
]);

const shared = new Map<string, Promise<unknown>>();
let sharedBridge: ReadBridge | null = null;

/** Drops every shared answer, settled or still on its way; the next caller reads again. */
export function forgetSharedReads(): void {
  shared.clear();
}

function sharedRead(bridge: ReadBridge, name: string, args: Record<string, unknown>): Promise<unknown> {
  if (bridge !== sharedBridge) {
    forgetSharedReads();
    sharedBridge = bridge;
  }
  const key = readKey(name, args);
  const known = shared.get(key);
  if (known) return known.then(copyOf);
  const answer: Promise<unknown> = (takeEarlyRead(name, args) ?? bridge.invoke(name, args)).catch((failure: unknown) => {
    if (shared.get(key) === answer) shared.delete(key);
    throw failure;
  });
  shared.set(key, answer);
  return answer.then(copyOf);
}

if (typeof window !== "undefined") {
  for (const event of [WORK_CHANGED_EVENT, MEMORY_CHANGED_EVENT, KNOWLEDGE_CHANGED_EVENT, IMPROVE_LIFECYCLE_CHANGED_EVENT]) {
    window.addEventListener(event, forgetSharedReads);
  }
  for (const event of USER_ACTIONS) {
    window.addEventListener(event, forgetSharedReads, { capture: true });
    window.addEventListener(event, dropEarlyReads, { capture: true });
  }
}

// ---- Writes and the answers reused between them --------------------------------------------------------------

// Changes whenever a command that may write is sent and again when it answers: a read asked and answered while
// this stays the same saw the same rows.
let writeEdges = 0;

async function write(bridge: ReadBridge, name: string, args: Record<string, unknown>): Promise<unknown> {
  // Forgotten when it is sent and again when it has answered, so that no read answered in between is kept.
  forgetSharedReads();
  dropEarlyReads();
  writeEdges += 1;
  try {
    return await bridge.invoke(name, args);
  } finally {
    writeEdges += 1;
    forgetSharedReads();
  }
}

interface Asked<T> {
  key: string;
  writeEdge: number;
  bridge: unknown;
  answer: Promise<T>;
}

/** `read` with its latest answer given again while nothing may have been written since it was asked. */
export function reusedBetweenWrites<A, T>(read: (args: A) => Promise<T>): (args: A) => Promise<T> {
  let last: Asked<T> | null = null;
  return (args) => {
    const key = JSON.stringify(args);
    const bridge = window.__QUILLMARK_IPC__;
    if (last == null || last.key !== key || last.writeEdge !== writeEdges || last.bridge !== bridge) {
      const asked: Asked<T> = { key, writeEdge: writeEdges, bridge, answer: read(args) };
      asked.answer.catch(() => {
        if (last === asked) last = null;
      });
      last = asked;
    }
    return last.answer.then(copyOf);
  };
}

/** Sends a command over the bridge under the policies above. */
export function sendCommand(bridge: ReadBridge, name: string, args: Record<string, unknown>): Promise<unknown> {
  if (SHARED_READS.has(name as CommandName)) return sharedRead(bridge, name, args);
  if (isRead(name)) return takeEarlyRead(name, args) ?? bridge.invoke(name, args);
  return write(bridge, name, args);
}
