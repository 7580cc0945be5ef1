// Answers of reads the document's head sent before the page's code ran (public/start-reads.js). Each serves the
// first call of its command with the same arguments, once, and only while nothing has been written since: after
// a write the page reads afresh like any other time.
declare global {
  interface Window {
    __QUILLMARK_EARLY_READS__?: Record<string, Promise<unknown> | undefined>;
  }
}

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

/** Drops every early answer not taken yet: a write may have changed what they say. */
export function dropEarlyReads(): void {
  if (typeof window !== "undefined") delete window.__QUILLMARK_EARLY_READS__;
}
