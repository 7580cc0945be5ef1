// Names and places shared by the knowledge pages: how annotation targets are called, where a project's
// conversations open, and how a tags text turns into chips.

export const TARGET_LABELS: Readonly<Record<string, string>> = {
  project: "Project",
  thread: "Thread",
  message: "Message",
  curation: "Evidence Set",
  curation_item: "Evidence Item",
};

/** The label of a target type; a stored type the page does not know is shown as it is. */
export function targetLabel(targetType: string): string {
  return Object.prototype.hasOwnProperty.call(TARGET_LABELS, targetType) ? TARGET_LABELS[targetType] : targetType;
}

/** The dialog header's label: any type the page does not know reads "Item". */
export function dialogTargetLabel(targetType: string | null | undefined): string {
  if (targetType && Object.prototype.hasOwnProperty.call(TARGET_LABELS, targetType)) return TARGET_LABELS[targetType];
  return "Item";
}

/** What the pages need of a project to route to it. */
export interface ProjectRef {
  id: number;
  name?: string;
  origin?: string | null;
}

export const MANUAL_ORIGIN = "manual";

/**
 * The route base of the Annotations and Fragments pages: an editable ("manual") project opens under "/projects",
 * an imported one under "/library", and a project missing from the list under "/projects".
 */
export function projectRouteBase(projects: readonly ProjectRef[], projectId: number): "/projects" | "/library" {
  const project = projects.find((p) => p.id === projectId);
  if (!project) {
    console.warn(`Project ${projectId} is not in the project list; opening it under /projects`);
    return "/projects";
  }
  return project.origin === MANUAL_ORIGIN ? "/projects" : "/library";
}

/** The route base of the Search and Evidence Sets pages: only a known manual project opens under "/projects". */
export function messageRouteBase(projects: readonly ProjectRef[], projectId: number): "/projects" | "/library" {
  const project = projects.find((p) => p.id === projectId);
  return project?.origin === MANUAL_ORIGIN ? "/projects" : "/library";
}

/** A fragment's chips: the elements of a JSON array text, otherwise the text split at commas and trimmed. */
export function fragmentTagChips(tags: string | null | undefined): string[] {
  if (tags == null || tags === "") return [];
  try {
    const parsed: unknown = JSON.parse(tags);
    if (Array.isArray(parsed)) return parsed.map((element) => String(element));
  } catch {
    // Not JSON: a comma-separated text.
  }
  return tags.split(",").map((piece) => piece.trim());
}

/** An annotation's chips: split at commas, trimmed, empty pieces dropped. */
export function annotationTagChips(tags: string | null | undefined): string[] {
  if (!tags) return [];
  return tags
    .split(",")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

/**
 * Annotation times are stored in UTC without a zone ("YYYY-MM-DD HH:MM:SS"); they are read as UTC so the pages
 * can show them in local time. Other texts go to the browser's parser as they are.
 */
export function parseStoredTime(text: string | null | undefined): Date | null {
  if (!text) return null;
  const plain = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2})$/.exec(text);
  const date = new Date(plain ? `${plain[1]}T${plain[2]}Z` : text);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function localDateTime(text: string | null | undefined): string {
  const date = parseStoredTime(text);
  return date ? date.toLocaleString() : (text ?? "");
}

export function localDate(text: string | null | undefined): string {
  const date = parseStoredTime(text);
  return date ? date.toLocaleDateString() : (text ?? "");
}
