// Answers of reads sent before the page asked for them: the start-up reads the document's head sent before the
// page's code ran (public/start-reads.js), and the first reads of the page at the address shown (pageRoutes.ts),
// sent while its module is still on its way. Each serves the first call of its command with the same arguments,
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

/** The early answer of `name` with `args`, taken out so nobody is served it twice; null when there is none. */
export function takeEarlyRead(name: string, args: Record<string, unknown>): Promise<unknown> | null {
  const answers = typeof window === "undefined" ? undefined : window.__QUILLMARK_EARLY_READS__;
  if (!answers) return null;
  const key = `${name} ${JSON.stringify(args)}`;
  const answer = answers[key];
  if (!answer) return null;
  delete answers[key];
  return answer;
}

/** Sends reads now whose answers the first callers will take; nothing outside the desktop program. */
export function sendEarlyReads(reads: ReadonlyArray<readonly [string, Record<string, unknown>]>): void {
  const bridge = typeof window === "undefined" ? undefined : window.__QUILLMARK_IPC__;
  if (!bridge || reads.length === 0) return;
  const answers = (window.__QUILLMARK_EARLY_READS__ ??= {});
  for (const [name, args] of reads) {
    const answer = bridge.invoke(name, args);
    // A rejection is the taker's to handle; one nobody takes is no page error.
    answer.catch(() => undefined);
    answers[`${name} ${JSON.stringify(args)}`] = answer;
  }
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
