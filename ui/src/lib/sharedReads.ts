// Reads that several parts of one view make at once: the improvement lifecycle strip reads memory health and
// the training records beside its page, which reads some of them too, and reloads them when its page's data
// arrive. Each such read goes to the backend once per change: later callers share the answer until anything
// may have changed it — a command that is not a read, a change event, a move to another page or a new bridge —
// or until the user acts: what a click or a key asks for (a Refresh) is always read afresh.
import { IMPROVE_LIFECYCLE_CHANGED_EVENT, KNOWLEDGE_CHANGED_EVENT, MEMORY_CHANGED_EVENT, WORK_CHANGED_EVENT } from "./windowEvents";
import type { CommandName } from "./commandNames";
import { dropEarlyReads, takeEarlyRead } from "./earlyReads";

export interface SharedReadBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
}

/** The reads whose answers are shared: none of them depends on anything but the capsule's rows. */
export const SHARED_READS: ReadonlySet<CommandName> = new Set<CommandName>([
  "get_memory_health",
  "get_training_state",
  "list_training_snapshots",
  "list_training_experiments",
  "list_quality_gate_reports",
]);

// Reads not named get_… or list_…: a search and the injection preview compose an answer and store nothing.
const OTHER_READS: ReadonlySet<string> = new Set(["retrieve", "build_saved_memory_injection"]);

/** The backend's reads are named get_… and list_…, with two others; every other command may write. */
export function isRead(name: string): boolean {
  return name.startsWith("get_") || name.startsWith("list_") || OTHER_READS.has(name);
}

interface Entry {
  answer: Promise<unknown>;
}

const entries = new Map<string, Entry>();
let entriesBridge: SharedReadBridge | null = null;

/** Drops every shared answer, settled or still on its way; the next caller reads again. */
export function forgetSharedReads(): void {
  entries.clear();
}

if (typeof window !== "undefined") {
  for (const event of [WORK_CHANGED_EVENT, MEMORY_CHANGED_EVENT, KNOWLEDGE_CHANGED_EVENT, IMPROVE_LIFECYCLE_CHANGED_EVENT]) {
    window.addEventListener(event, forgetSharedReads);
  }
  // In the capture phase, so the answers are gone before the page's own handler reads.
  for (const event of ["pointerdown", "keydown", "click", "input"]) {
    window.addEventListener(event, forgetSharedReads, { capture: true });
  }
}

// Every caller gets a copy of its own: a page may sort or edit what it was given.
const copyOf = (value: unknown) => (value === undefined ? undefined : structuredClone(value));

function sharedRead(bridge: SharedReadBridge, name: string, args: Record<string, unknown>): Promise<unknown> {
  if (bridge !== entriesBridge) {
    forgetSharedReads();
    entriesBridge = bridge;
  }
  const key = `${name} ${JSON.stringify(args)}`;
  const known = entries.get(key);
  if (known) return known.answer.then(copyOf);
  const entry: Entry = {
    answer: (takeEarlyRead(name, args) ?? bridge.invoke(name, args)).catch((failure: unknown) => {
      // A failed read is never shared: the next caller (a Retry) asks again.
      if (entries.get(key) === entry) entries.delete(key);
      throw failure;
    }),
  };
  entries.set(key, entry);
  return entry.answer.then(copyOf);
}

let writeEdges = 0;

/**
 * Changes whenever a command that may write is sent and again when it answers: a read asked and answered while
 * this stays the same saw the same rows.
 */
export function writeGeneration(): number {
  return writeEdges;
}

async function write(bridge: SharedReadBridge, name: string, args: Record<string, unknown>): Promise<unknown> {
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

/** Sends a command over the bridge, sharing the answers of the shared reads between changes. */
export function sendCommand(bridge: SharedReadBridge, name: string, args: Record<string, unknown>): Promise<unknown> {
  if (SHARED_READS.has(name as CommandName)) return sharedRead(bridge, name, args);
  if (isRead(name)) return takeEarlyRead(name, args) ?? bridge.invoke(name, args);
  return write(bridge, name, args);
}
