/** A number named in an address (a project or thread id), or null when the part is absent or not a number. */
export function routeNumber(text: string | undefined | null): number | null {
  if (text == null || text === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}
