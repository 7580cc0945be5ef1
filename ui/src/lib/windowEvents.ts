// Command modules announce their successful writes with plain window events (no detail). Only the improvement
// lifecycle strip listens; every other page reloads its own data after its own writes.

export const WORK_CHANGED_EVENT = "quillnote:work-changed";
export const MEMORY_CHANGED_EVENT = "quillnote:memory-changed";
export const KNOWLEDGE_CHANGED_EVENT = "quillnote:knowledge-changed";
export const IMPROVE_LIFECYCLE_CHANGED_EVENT = "quillnote:improve-lifecycle-changed";

export type ChangeEventName =
  | typeof WORK_CHANGED_EVENT
  | typeof MEMORY_CHANGED_EVENT
  | typeof KNOWLEDGE_CHANGED_EVENT
  | typeof IMPROVE_LIFECYCLE_CHANGED_EVENT;

/** Raises the event where a window exists; does nothing elsewhere. */
export function raiseChangeEvent(name: ChangeEventName): void {
  if (typeof window === "undefined") return;
  window.dispatchEvent(new Event(name));
}

/**
 * Waits for a write and raises the event only once it has resolved. A rejection passes through untouched and
 * raises nothing.
 */
export async function afterWrite<T>(name: ChangeEventName, write: Promise<T>): Promise<T> {
  const result = await write;
  raiseChangeEvent(name);
  return result;
}
