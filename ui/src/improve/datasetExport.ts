// What the Dataset Builder computes from its merged candidates and their integrity report: the export warnings
// and figures, the queue filters, and the texts of a release (the dataset and report documents, the JSONL).
import type { DatasetIntegrityReport, CandidateIntegrity } from "./integrityReport";
import { CANDIDATE_SOURCES, type DatasetCandidate } from "./datasetCandidates";

export const DATASET_SNAPSHOT_SCHEMA = "quillnote.training_dataset_snapshot.v1";
export const DATASET_REPORT_SCHEMA = "quillnote.training_dataset_report.v1";

export interface DatasetFigures {
  candidates: number;
  train: number;
  eval: number;
  excluded: number;
  duplicateLike: number;
  nearPairs: number;
  leakageFamilies: number;
  emptyExportItems: number;
  reviewedPercent: number;
  bySource: Record<string, number>;
}

function blank(text: string): boolean {
  return text.trim() === "";
}

export function datasetFigures(candidates: DatasetCandidate[], report: DatasetIntegrityReport): DatasetFigures {
  const train = candidates.filter((c) => c.split === "train");
  const reviewed = train.filter((c) => c.quality === "reviewed").length;
  const bySource: Record<string, number> = {};
  for (const source of CANDIDATE_SOURCES) bySource[source] = candidates.filter((c) => c.source === source).length;
  return {
    candidates: candidates.length,
    train: train.length,
    eval: candidates.filter((c) => c.split === "eval").length,
    excluded: candidates.filter((c) => c.split === "excluded").length,
    duplicateLike: report.exact_groups.reduce((sum, group) => sum + group.length - 1, 0),
    nearPairs: report.near_pairs.length,
    leakageFamilies: report.leakage_groups.length,
    emptyExportItems: candidates.filter((c) => c.split !== "excluded" && (blank(c.prompt) || blank(c.response))).length,
    reviewedPercent: train.length === 0 ? 0 : Math.round((reviewed / train.length) * 100),
    bySource,
  };
}

export function exportWarnings(figures: DatasetFigures, report: DatasetIntegrityReport): string[] {
  const warnings: string[] = [];
  if (figures.duplicateLike > 0) warnings.push(`${figures.duplicateLike} duplicate-like item(s) still need review.`);
  if (figures.nearPairs > 0) warnings.push(`${figures.nearPairs} near-duplicate pair(s) need review.`);
  if (figures.leakageFamilies > 0) warnings.push(`${figures.leakageFamilies} lineage family/families cross train and eval.`);
  if (report.blocking_count > 0) warnings.push(`${report.blocking_count} blocking integrity issue(s) prevent export.`);
  if (figures.emptyExportItems > 0) {
    warnings.push(`${figures.emptyExportItems} export item(s) have an empty prompt or response.`);
  }
  if (figures.train < 50) warnings.push("Training split is still small for anything beyond a tiny dry run.");
  if (figures.eval < 10) warnings.push("Eval split is still small; add more reviewed eval passes.");
  if (figures.reviewedPercent < 70) warnings.push(`Only ${figures.reviewedPercent}% of training examples are marked reviewed.`);
  return warnings;
}

export type ReviewFilter =
  | "all"
  | "needs_edit"
  | "reviewed"
  | "duplicates"
  | "near_duplicates"
  | "leakage"
  | "invalid"
  | "train_ready"
  | "eval_ready";

export interface QueueFilters {
  source: string;
  split: string;
  review: ReviewFilter;
  search: string;
}

function hasIssue(integrity: CandidateIntegrity | undefined, code: string): boolean {
  return integrity?.issues.some((i) => i.code === code) ?? false;
}

export function hasBlockingIssue(integrity: CandidateIntegrity | undefined): boolean {
  return integrity?.issues.some((i) => i.severity === "blocking") ?? false;
}

export function passesQueueFilters(
  candidate: DatasetCandidate,
  integrity: CandidateIntegrity | undefined,
  filters: QueueFilters,
): boolean {
  if (filters.source !== "all" && candidate.source !== filters.source) return false;
  if (filters.split !== "all" && candidate.split !== filters.split) return false;
  const texts = !blank(candidate.prompt) && !blank(candidate.response) && !hasBlockingIssue(integrity);
  switch (filters.review) {
    case "needs_edit":
    case "reviewed":
      if (candidate.quality !== filters.review) return false;
      break;
    case "duplicates":
      if (!hasIssue(integrity, "exact_duplicate")) return false;
      break;
    case "near_duplicates":
      if (!hasIssue(integrity, "near_duplicate")) return false;
      break;
    case "leakage":
      if (!hasIssue(integrity, "split_leakage")) return false;
      break;
    case "invalid":
      if (!hasBlockingIssue(integrity)) return false;
      break;
    case "train_ready":
      if (!(candidate.split === "train" && candidate.quality === "reviewed" && texts)) return false;
      break;
    case "eval_ready":
      if (!(candidate.split === "eval" && texts)) return false;
      break;
    default:
      break;
  }
  const needle = filters.search.trim().toLowerCase();
  if (needle === "") return true;
  const haystack = [candidate.title, candidate.prompt, candidate.response, candidate.tags.join(" ")].join("\n").toLowerCase();
  return haystack.includes(needle);
}

/** The candidates sorted by fingerprint (plain code-unit order; equal fingerprints keep their order). */
export function sortByFingerprint<T extends { id: string }>(items: T[], fingerprintOf: (item: T) => string): T[] {
  return items
    .map((item, index) => ({ item, index, key: fingerprintOf(item) }))
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : a.index - b.index))
    .map((entry) => entry.item);
}

export interface StoredCandidate extends DatasetCandidate {
  integrity: CandidateIntegrity | null;
}

export function datasetDocument(candidates: DatasetCandidate[], report: DatasetIntegrityReport) {
  const sorted = sortByFingerprint(candidates, (c) => report.candidates[c.id]?.fingerprint ?? "");
  return {
    schema_version: DATASET_SNAPSHOT_SCHEMA,
    integrity_version: report.algorithm_version,
    candidates: sorted.map(
      (c): StoredCandidate => ({
        id: c.id,
        source: c.source,
        source_id: c.source_id,
        title: c.title,
        system: c.system,
        prompt: c.prompt,
        response: c.response,
        tags: c.tags,
        split: c.split,
        quality: c.quality,
        provenance: c.provenance,
        integrity: report.candidates[c.id] ?? null,
      }),
    ),
  };
}

export function reportDocument(
  candidates: DatasetCandidate[],
  report: DatasetIntegrityReport,
  exportedAt: string = new Date().toISOString(),
) {
  const figures = datasetFigures(candidates, report);
  return {
    schema_version: DATASET_REPORT_SCHEMA,
    exported_at: exportedAt,
    counts: {
      candidates: figures.candidates,
      train: figures.train,
      eval: figures.eval,
      excluded: figures.excluded,
      duplicate_like_items: figures.duplicateLike,
      near_duplicate_pairs: figures.nearPairs,
      leakage_families: figures.leakageFamilies,
      blocking_integrity_issues: report.blocking_count,
      warning_integrity_issues: report.warning_count,
    },
    sources: figures.bySource,
    warnings: exportWarnings(figures, report),
    integrity: report,
  };
}

/** Any stored or live candidate as the page's JSONL reads it. */
export interface JsonlCandidate {
  source?: unknown;
  source_id?: unknown;
  title?: unknown;
  tags?: unknown;
  quality?: unknown;
  provenance?: unknown;
  system?: unknown;
  prompt?: unknown;
  response?: unknown;
  integrity?: unknown;
}

/** The page's JSONL: one compact line per candidate, each followed by a newline (no candidate gives "\n"). */
export function pageJsonl(items: JsonlCandidate[]): string {
  const lines = items.map((c) =>
    JSON.stringify({
      messages: [
        { role: "system", content: c.system ?? "" },
        { role: "user", content: c.prompt ?? "" },
        { role: "assistant", content: c.response ?? "" },
      ],
      metadata: {
        source: c.source ?? null,
        source_id: c.source_id ?? null,
        title: c.title ?? null,
        tags: c.tags ?? null,
        quality: c.quality ?? null,
        provenance: c.provenance ?? null,
        integrity: c.integrity ?? null,
      },
    }),
  );
  return `${lines.join("\n")}\n`;
}

/** A file base name: every run of characters other than ASCII letters, digits, "_" and "-" made one "-", lowered. */
export function fileBaseName(text: string): string {
  return text.replace(/[^A-Za-z0-9_-]+/g, "-").toLowerCase();
}
