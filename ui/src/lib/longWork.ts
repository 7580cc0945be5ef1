// Long work as the page sees it: the backend's progress events of one task, the way to stop the running long
// command, and how far the message index is behind what the capsule holds.
import { useCallback, useEffect, useRef, useState } from "react";
import { cancelLongWork, listenToProgress, type ProgressEvent } from "./invokeCommand";

export { cancelLongWork };

/** The failure text of an import stopped by the user: a cancellation, not an error. */
export const IMPORT_CANCELLED = "Import cancelled";

/** True when the transport reports progress; without it the page reads the status again itself. */
export function progressEventsAvailable(): boolean {
  return typeof window !== "undefined" && typeof window.__QUILLMARK_IPC__?.listen === "function";
}

/** "127,909": counts read the same whatever the browser's language. */
export function countText(value: number): string {
  return Math.max(0, Math.round(value)).toLocaleString("en-US");
}

/**
 * Hears the well-formed events of `task` until the answered function is called; a transport without events
 * gives none.
 */
export function listenToTask(task: string, callback: (event: ProgressEvent) => void): () => void {
  const unlisten = listenToProgress((heard: unknown) => {
    if (isProgressEvent(heard) && heard.task === task) callback(heard);
  });
  return typeof unlisten === "function" ? unlisten : () => undefined;
}

function isProgressEvent(value: unknown): value is ProgressEvent {
  if (value == null || typeof value !== "object") return false;
  const event = value as Record<string, unknown>;
  return typeof event.task === "string" && typeof event.phase === "string" && Number.isFinite(event.done) && Number.isFinite(event.total);
}

/**
 * The last event of `task` heard while the caller is mounted, and a function that forgets it (a new run
 * starts from nothing).
 */
export function useTaskProgress(task: string): [ProgressEvent | null, () => void] {
  const [event, setEvent] = useState<ProgressEvent | null>(null);
  useEffect(() => listenToTask(task, setEvent), [task]);
  const forget = useCallback(() => setEvent(null), []);
  return [event, forget];
}

/** The fields of the index status that tell how far it is; the Search page and the Lab read the same. */
export interface IndexStatusCounts {
  indexed_docs?: number;
  db_messages?: number;
  /** Committed changes the index has not applied yet. */
  pending_changes?: number;
  /** The capsule's index worker is bringing the index in step. */
  catching_up?: boolean;
  /** A full build runs. */
  rebuilding?: boolean;
}

/**
 * The index is behind the capsule, catching up or in a full build: `done` of `total` messages indexed when
 * those are known, and the changes still to apply when only those are.
 */
export interface IndexLag {
  phase: "catching_up" | "rebuilding";
  done: number | null;
  total: number | null;
  pendingChanges?: number;
}

/** A worker event with done == total means it is idle again. */
export function isIdleEvent(event: ProgressEvent): boolean {
  return event.done >= event.total;
}

/**
 * How far the index is behind. The worker's last event speaks for the index when it is newer than the last
 * status read; otherwise the status does.
 */
export function indexLagOf(status: IndexStatusCounts | null, event: ProgressEvent | null): IndexLag | null {
  if (event != null && event.task === "index") {
    if (isIdleEvent(event)) return null;
    return { phase: event.phase === "rebuilding" ? "rebuilding" : "catching_up", done: event.done, total: event.total };
  }
  if (status == null) return null;
  const indexed = status.indexed_docs ?? 0;
  const total = status.db_messages ?? 0;
  // A full build's own counts arrive with its events; the old index's count says nothing of its progress.
  if (status.rebuilding === true) return { phase: "rebuilding", done: null, total: null };
  if (indexed < total) return { phase: "catching_up", done: indexed, total };
  const pending = status.pending_changes ?? 0;
  if (pending > 0) return { phase: "catching_up", done: null, total: null, pendingChanges: pending };
  return status.catching_up === true ? { phase: "catching_up", done: null, total: null } : null;
}

/** "40 of 125 messages indexed", or "3 changes not applied yet"; null when the lag has no counts. */
export function indexLagDetail(lag: IndexLag): string | null {
  if (lag.done != null && lag.total != null) return `${countText(lag.done)} of ${countText(lag.total)} messages indexed`;
  const pending = lag.pendingChanges ?? 0;
  return pending > 0 ? `${countText(pending)} ${pending === 1 ? "change" : "changes"} not applied yet` : null;
}

/** "The index is still catching up: 40 of 125 messages indexed." */
export function indexLagText(lag: IndexLag): string {
  const detail = indexLagDetail(lag);
  if (lag.phase === "rebuilding") return detail ? `Rebuilding the index: ${detail}.` : "Rebuilding the index...";
  return detail ? `The index is still catching up: ${detail}.` : "The index is still catching up.";
}

/**
 * The index's lag as of the newer of `status` (the caller's last status read) and the worker's events.
 * `onCaughtUp` runs when the worker reports it is idle again, so the caller can read the status afresh.
 */
export function useIndexLag(status: IndexStatusCounts | null, onCaughtUp?: () => void): IndexLag | null {
  const [event, forget] = useTaskProgress("index");
  // A status read after the last event is the newer word on the index.
  const [readStatus, setReadStatus] = useState(status);
  if (status !== readStatus) {
    setReadStatus(status);
    if (event != null) forget();
  }
  const caughtUp = useRef(onCaughtUp);
  useEffect(() => {
    caughtUp.current = onCaughtUp;
  });
  useEffect(() => {
    if (event != null && isIdleEvent(event)) caughtUp.current?.();
  }, [event]);
  return indexLagOf(status, event);
}
