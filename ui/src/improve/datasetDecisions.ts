// The Dataset Builder's decision writes: each answers a new decisions object and leaves the old one untouched.
import type { DatasetIntegrityReport } from "./integrityReport";
import type { CandidateQuality, CandidateSplit, DatasetCandidate, DatasetDecisions } from "./datasetCandidates";

type Change = { split?: CandidateSplit; quality?: CandidateQuality };

/** Stores a split and quality pair per candidate: the given value, else the existing decision's, else the current. */
export function decide(decisions: DatasetDecisions, changes: { candidate: DatasetCandidate; change: Change }[]): DatasetDecisions {
  if (changes.length === 0) return decisions;
  const next: DatasetDecisions = { ...decisions };
  for (const { candidate, change } of changes) {
    const existing = Object.hasOwn(decisions, candidate.id) ? decisions[candidate.id] : undefined;
    next[candidate.id] = {
      split: change.split ?? existing?.split ?? candidate.split,
      quality: change.quality ?? existing?.quality ?? candidate.quality,
    };
  }
  return next;
}

/** "Keep First": the first member (in candidate order) becomes reviewed, every other one excluded. */
export function keepFirst(decisions: DatasetDecisions, candidates: DatasetCandidate[], group: string[]): DatasetDecisions {
  const members = candidates.filter((c) => group.includes(c.id));
  if (members.length === 0) return decisions;
  const [first, ...rest] = members;
  return decide(decisions, [
    { candidate: first, change: { quality: "reviewed" } },
    ...rest.map((candidate) => ({ candidate, change: { split: "excluded" as const } })),
  ]);
}

export function resolveAllDuplicates(
  decisions: DatasetDecisions,
  candidates: DatasetCandidate[],
  report: DatasetIntegrityReport,
): DatasetDecisions {
  return report.exact_groups.reduce((acc, group) => keepFirst(acc, candidates, group), decisions);
}

/** "Keep lineage in": every family member outside `excluded` takes the selected candidate's split. */
export function keepLineage(
  decisions: DatasetDecisions,
  candidates: DatasetCandidate[],
  report: DatasetIntegrityReport,
  selected: DatasetCandidate,
): DatasetDecisions {
  const key = report.candidates[selected.id]?.lineage_key;
  const family = candidates.filter((c) => c.split !== "excluded" && report.candidates[c.id]?.lineage_key === key);
  return decide(
    decisions,
    family.map((candidate) => ({ candidate, change: { split: selected.split } })),
  );
}
