import {
  Brain,
  ChartColumn,
  Database,
  DatabaseZap,
  FlaskConical,
  FolderKanban,
  GraduationCap,
  Library,
  Search,
  SlidersHorizontal,
  SquareCheck,
} from "lucide-react";
import type { IconComponent } from "../components/iconTypes";

export interface NavigationItem {
  to: string;
  label: string;
  description: string;
  icon: IconComponent;
  /** Matches its path exactly (the Workbench at "/"). */
  end?: boolean;
}

export interface NavigationGroup {
  name: string;
  items: NavigationItem[];
}

export interface DomainNavigationItem extends NavigationItem {
  domain: string;
}

export const NAV_GROUPS: readonly NavigationGroup[] = [
  {
    name: "Knowledge",
    items: [
      { to: "/library", label: "Library", description: "Append-only sources", icon: Library },
      { to: "/search", label: "Search", description: "Sources, evidence, and messages", icon: Search },
    ],
  },
  {
    name: "Work",
    items: [
      { to: "/projects", label: "Projects", description: "Editable work areas", icon: FolderKanban },
      { to: "/lab", label: "Lab", description: "Chat, prompts, and runs", icon: FlaskConical },
    ],
  },
  {
    name: "Memory",
    items: [
      { to: "/", label: "Workbench", description: "Memory health and exports", icon: Brain, end: true },
      { to: "/memory", label: "Saved Memory", description: "Durable reviewed items", icon: Database },
      { to: "/proposals", label: "Proposals", description: "Review learning queue", icon: SquareCheck },
    ],
  },
  {
    name: "Improve",
    items: [
      { to: "/evals", label: "Evals", description: "Quality scoring loop", icon: ChartColumn },
      { to: "/dataset", label: "Dataset", description: "Train/eval builder", icon: DatabaseZap },
      { to: "/training", label: "Training", description: "Readiness checks", icon: GraduationCap },
    ],
  },
  {
    name: "Platform",
    items: [{ to: "/settings", label: "Settings", description: "Capsules and providers", icon: SlidersHorizontal }],
  },
];

/** Pages reached from inside other pages: named by the header, absent from the sidebar. */
export const HEADER_ONLY_NAV_ITEMS: readonly DomainNavigationItem[] = [
  { to: "/curations", label: "Evidence Sets", description: "Curated source collections", icon: Library, domain: "Knowledge" },
  { to: "/annotations", label: "Annotations", description: "Advanced evidence audit", icon: SquareCheck, domain: "Knowledge" },
  { to: "/fragments", label: "Fragments", description: "Advanced fragment browser", icon: Search, domain: "Knowledge" },
];

export const ALL_NAV_ITEMS: readonly DomainNavigationItem[] = [
  ...NAV_GROUPS.flatMap((group) => group.items.map((item) => ({ ...item, domain: group.name }))),
  ...HEADER_ONLY_NAV_ITEMS,
];

export function navigationItemMatches(item: NavigationItem, path: string): boolean {
  if (item.end) return path === item.to;
  return path === item.to || path.startsWith(`${item.to}/`);
}

function longestMatch<T extends NavigationItem>(items: readonly T[], path: string): T | undefined {
  let best: T | undefined;
  for (const item of items) {
    // Strictly longer only, so among equally long paths the earlier item stays.
    if (navigationItemMatches(item, path) && (!best || item.to.length > best.to.length)) best = item;
  }
  return best;
}

/** The item the header names: the longest matching path, else the first item (Library). */
export function currentNavigationItem(path: string): DomainNavigationItem {
  return longestMatch(ALL_NAV_ITEMS, path) ?? ALL_NAV_ITEMS[0];
}

/**
 * The sidebar item to highlight. The same matching over the whole list, so a header-only page (Evidence Sets at
 * /curations/4) highlights nothing rather than a shorter sidebar path.
 */
export function highlightedSidebarPath(path: string): string | null {
  const match = longestMatch(ALL_NAV_ITEMS, path);
  if (!match || HEADER_ONLY_NAV_ITEMS.some((item) => item.to === match.to)) return null;
  return match.to;
}
