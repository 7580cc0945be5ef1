// Where the user last was on the pages that hold a selection in their address (the Library and Projects), kept
// for this visit only: coming back through the sidebar opens that selection again, while a new start of the
// program (a new page load) opens as the routes say, on the Workbench.

const REMEMBERED_SECTIONS = ["/library", "/projects"] as const;

const lastAddress = new Map<string, string>();

function sectionOf(pathname: string): string | null {
  return REMEMBERED_SECTIONS.find((section) => pathname === section || pathname.startsWith(`${section}/`)) ?? null;
}

/** Notes an address the page showed; addresses outside the remembered sections are ignored. */
export function noteVisitedAddress(pathname: string, search: string): void {
  const section = sectionOf(pathname);
  if (section == null) return;
  // A message link (?msg=) is a one-off jump, not a selection to come back to.
  const kept = new URLSearchParams(search);
  kept.delete("msg");
  const query = kept.toString();
  lastAddress.set(section, query === "" ? pathname : `${pathname}?${query}`);
}

/** The address a sidebar link to `to` leads to in this visit: the last one seen in its section, else `to`. */
export function visitAddressOf(to: string): string {
  return sectionOf(to) === to ? (lastAddress.get(to) ?? to) : to;
}

/** Forgets every address (tests). */
export function forgetVisitedAddresses(): void {
  lastAddress.clear();
}
