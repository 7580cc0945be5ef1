// The Search page's domains: how each one is searched and how its records become result items.
import { listProposals, listItems, type MemoryProposal, type SavedMemoryItem } from "../lib/memoryCommands";
import { listRuns, type ModelRun } from "../lib/runCommands";
import { listAnnotationsGlobal, retrieve } from "../lib/knowledgeCommands";
import type { Annotation, RetrievalHit } from "../types/knowledgeTypes";
import { parseStoredTime } from "../lib/knowledgeLabels";

export type SearchDomain = "messages" | "memory" | "runs" | "proposals" | "annotations";
export type DomainFilter = "all" | SearchDomain;

export const SEARCH_DOMAINS: readonly SearchDomain[] = ["messages", "memory", "runs", "proposals", "annotations"];
export const DOMAIN_FILTERS: ReadonlyArray<{ value: DomainFilter; label: string }> = [
  { value: "all", label: "All" },
  { value: "messages", label: "Messages" },
  { value: "memory", label: "Memory" },
  { value: "runs", label: "Runs" },
  { value: "proposals", label: "Proposals" },
  { value: "annotations", label: "Annotations" },
];

const ID_PREFIX: Record<SearchDomain, string> = {
  messages: "message-",
  memory: "memory-",
  runs: "run-",
  proposals: "proposal-",
  annotations: "annotation-",
};

interface ItemBase {
  id: string;
  title: string;
  subtitle: string;
  body: string;
  created_at: string | null;
  score?: number | null;
}

export type SearchResultItem =
  | (ItemBase & { domain: "messages"; raw: RetrievalHit })
  | (ItemBase & { domain: "memory"; raw: SavedMemoryItem })
  | (ItemBase & { domain: "runs"; raw: ModelRun })
  | (ItemBase & { domain: "proposals"; raw: MemoryProposal })
  | (ItemBase & { domain: "annotations"; raw: Annotation });

/** True when the listed fields, joined with line breaks and lower-cased, contain the lower-cased query. */
export function fieldsMatch(fields: ReadonlyArray<unknown>, q: string): boolean {
  return fields
    .map((field) => (field == null ? "" : String(field)))
    .join("\n")
    .toLowerCase()
    .includes(q);
}

function parseJson(text: string | null | undefined): unknown {
  if (text == null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function member(value: unknown, key: string): unknown {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)[key]
    : undefined;
}

export function messageItem(hit: RetrievalHit): SearchResultItem {
  return {
    id: `${ID_PREFIX.messages}${hit.message_id}`,
    domain: "messages",
    title: hit.project_name !== "" ? hit.project_name : `Project #${hit.project_id}`,
    subtitle: hit.thread_title !== "" ? hit.thread_title : `Thread #${hit.thread_id}`,
    body: hit.content,
    created_at: hit.created_at,
    score: hit.score,
    raw: hit,
  };
}

export function memoryItem(item: SavedMemoryItem): SearchResultItem {
  const scope = item.scope_id != null ? `${item.scope}:${item.scope_id}` : item.scope;
  return {
    id: `${ID_PREFIX.memory}${item.id}`,
    domain: "memory",
    title: item.key,
    subtitle: `${item.type} | ${scope} | ${item.status}`,
    body: item.value,
    created_at: item.updated_at,
    raw: item,
  };
}

function runUserContent(run: ModelRun): string {
  const content = member(parseJson(run.request_json), "user_content");
  return content == null ? "" : String(content);
}

export function runItem(run: ModelRun): SearchResultItem {
  return {
    id: `${ID_PREFIX.runs}${run.id}`,
    domain: "runs",
    title: `Run #${run.id} ${run.model ?? run.provider ?? run.mode}`,
    subtitle: `${run.status} | ${run.title ?? "untitled"}`,
    body: run.output_text ?? run.error_text ?? run.request_json ?? "",
    created_at: run.updated_at,
    raw: run,
  };
}

function proposalBody(proposal: MemoryProposal): string {
  const parsed = parseJson(proposal.payload_json);
  const targetName = member(parsed, "target_name");
  if (targetName != null) return String(targetName);
  const key = member(member(parsed, "memory_item"), "key");
  if (key != null) return String(key);
  const written = parsed === undefined ? JSON.stringify(proposal.payload_json) : JSON.stringify(parsed);
  return (written ?? "").slice(0, 500);
}

export function proposalItem(proposal: MemoryProposal): SearchResultItem {
  return {
    id: `${ID_PREFIX.proposals}${proposal.id}`,
    domain: "proposals",
    title: `Proposal #${proposal.id} ${proposal.proposal_type}`,
    subtitle: `${proposal.status} | ${proposal.target_scope}`,
    body: proposalBody(proposal),
    created_at: proposal.created_at,
    raw: proposal,
  };
}

export function annotationItem(annotation: Annotation): SearchResultItem {
  return {
    id: `${ID_PREFIX.annotations}${annotation.id}`,
    domain: "annotations",
    title: annotation.title,
    subtitle: `${annotation.kind} | ${annotation.target_type} #${annotation.target_id}`,
    body: [annotation.note, annotation.tags].filter((text): text is string => !!text).join("\n"),
    // No operation writes `updated_at`; without the creation time every annotation would sort last, undated.
    created_at: annotation.updated_at ?? annotation.created_at,
    raw: annotation,
  };
}

export interface SearchParams {
  query: string;
  /** The chosen project, or null for all projects. */
  projectId: number | null;
}

/**
 * Searches one domain; rejects with the failing command's error. `onIndexBehind` hears that the message index
 * did not yet hold every committed change when it answered.
 */
export async function searchDomain(
  domain: SearchDomain,
  { query, projectId }: SearchParams,
  onIndexBehind?: () => void,
): Promise<SearchResultItem[]> {
  const q = query.toLowerCase();
  switch (domain) {
    case "messages": {
      const response = await retrieve({
        query,
        top_k: 50,
        mode: "lexical",
        scope: { project_ids: projectId == null ? null : [projectId], thread_ids: null },
      });
      if (response.index_catching_up) onIndexBehind?.();
      return response.hits.map(messageItem);
    }
    case "memory": {
      const items = await listItems({ status: null, limit: 500, offset: 0 });
      return items
        .filter((item) => fieldsMatch([item.key, item.value, item.type, item.scope, item.tags, item.source_kind], q))
        .map(memoryItem);
    }
    case "runs": {
      const runs = await listRuns({ limit: 300, offset: 0 });
      return runs
        .filter((run) =>
          fieldsMatch(
            [run.id, run.title, run.mode, run.provider, run.model, run.status, runUserContent(run), run.output_text, run.error_text],
            q,
          ),
        )
        .map(runItem);
    }
    case "proposals": {
      const proposals = await listProposals({ limit: 300, offset: 0 });
      return proposals
        .filter((p) => fieldsMatch([p.id, p.proposal_type, p.target_scope, p.status, p.payload_json], q))
        .map(proposalItem);
    }
    case "annotations": {
      const annotations = await listAnnotationsGlobal({ q: query, project_id: projectId, limit: 300, offset: 0 });
      return annotations.map(annotationItem);
    }
  }
}

function timeOf(item: SearchResultItem): number {
  if (item.created_at == null || item.created_at === "") return Number.NEGATIVE_INFINITY;
  return parseStoredTime(item.created_at)?.getTime() ?? Number.NaN;
}

/** Newest first; a missing time is the oldest possible, times that cannot be read compare as equal. */
export function orderByTime(items: SearchResultItem[]): SearchResultItem[] {
  return [...items].sort((a, b) => {
    const ta = timeOf(a);
    const tb = timeOf(b);
    if (Number.isNaN(ta) || Number.isNaN(tb)) return 0;
    if (ta === tb) return 0;
    return tb > ta ? 1 : -1;
  });
}
