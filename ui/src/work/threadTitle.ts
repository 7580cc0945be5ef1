// What a thread is called on the page. Imports may carry threads without a title: those keep their empty stored
// title (a rename starts from it) and are shown by a placeholder marked as one, so no row is blank.

export interface TitledThread {
  title: string;
  created_at: string;
}

/** Whether the stored title says nothing. */
export function isUntitled(thread: Pick<TitledThread, "title">): boolean {
  return thread.title.trim() === "";
}

function localDay(value: string): string | null {
  const time = Date.parse(value);
  return Number.isNaN(time) ? null : new Date(time).toLocaleDateString();
}

/** The first words of a text, at most about `limit` characters, cut at a word and marked when cut. */
export function firstWords(text: string, limit = 48): string {
  const flat = text.replace(/\s+/g, " ").trim();
  if (flat.length <= limit) return flat;
  const cut = flat.slice(0, limit);
  const lastSpace = cut.lastIndexOf(" ");
  return `${(lastSpace > limit / 2 ? cut.slice(0, lastSpace) : cut).trimEnd()}…`;
}

/**
 * The placeholder of an untitled thread: the first words of its first message when they are known, else the
 * day it was made; always in parentheses, so it never reads as a stored title.
 */
export function untitledThreadLabel(thread: Pick<TitledThread, "created_at">, firstMessage?: string | null): string {
  const words = firstMessage != null ? firstWords(firstMessage) : "";
  if (words !== "") return `(Untitled: ${words})`;
  const day = localDay(thread.created_at);
  return day != null ? `(Untitled thread, ${day})` : "(Untitled thread)";
}

/** The text a thread is shown by: its title, or the placeholder when it has none. */
export function threadDisplayTitle(thread: TitledThread, firstMessage?: string | null): string {
  return isUntitled(thread) ? untitledThreadLabel(thread, firstMessage) : thread.title;
}
