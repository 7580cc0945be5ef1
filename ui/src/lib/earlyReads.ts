// Answers of reads sent before the page asked for them: the start-up reads and the first reads of the page at the
// address shown, which the document's head sends before the page's code runs (startReads.ts). Each serves the first call of its command with the same arguments,
// once, and only while nothing has been written, no other address shown and nothing clicked or typed since:
// after that the page reads afresh like any other time.
import type { CommandName } from "./commandNames";

declare global {
  interface Window {
    __QUILLMARK_EARLY_READS__?: Record<string, Promise<unknown> | undefined>;
  }
}

/** A read named by its command and its arguments, as the page's own call will send it. */
export type EarlyRead = readonly [CommandName, Record<string, unknown>];

/** How an early answer is filed: the page's call with the same command and arguments finds it. */
export function earlyReadKey(name: string, args: Record<string, unknown>): string {
  return `${name} ${JSON.stringify(args)}`;
}

/** The early answer of `name` with `args`, taken out so nobody is served it twice; null when there is none. */
export function takeEarlyRead(name: string, args: Record<string, unknown>): Promise<unknown> | null {
  const answers = typeof window === "undefined" ? undefined : window.__QUILLMARK_EARLY_READS__;
  if (!answers) return null;
  const key = earlyReadKey(name, args);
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
    answers[earlyReadKey(name, args)] = answer;
    return answer;
  });
}

/** Drops every early answer not taken yet: a write may have changed what they say. */
export function dropEarlyReads(): void {
  if (typeof window !== "undefined") delete window.__QUILLMARK_EARLY_READS__;
}

if (typeof window !== "undefined") {
  // What a click or a key asks for is read afresh, as with the shared reads.
  for (const event of ["pointerdown", "keydown", "click", "input"]) {
    window.addEventListener(event, dropEarlyReads, { capture: true });
  }
}
