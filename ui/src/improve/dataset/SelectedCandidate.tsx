// The selected example of the Dataset Builder: its split and quality, its integrity findings, its editable texts,
// where it came from, and the exact-duplicate groups to settle.
import Button from "../../components/Button";
import EmptyState from "../../components/EmptyState";
import { TextAreaField } from "../../components/fields";
import type { CandidateQuality, CandidateSplit, DatasetCandidate } from "../datasetCandidates";
import type { CandidateIntegrity, DatasetIntegrityReport } from "../integrityReport";

export function SelectedCandidate({
  selected,
  position,
  shownCount,
  stateLoaded,
  hasEdits,
  integrity,
  leaks,
  report,
  candidates,
  onResetEdits,
  onChoice,
  onEditText,
  onKeepLineage,
  onKeepFirst,
}: {
  selected: DatasetCandidate | null;
  /** The example's place among those shown, or -1 when the filters hide it. */
  position: number;
  shownCount: number;
  /** Until the stored review has loaded, no review change is taken. */
  stateLoaded: boolean;
  hasEdits: boolean;
  integrity: CandidateIntegrity | undefined;
  leaks: boolean;
  report: DatasetIntegrityReport;
  candidates: DatasetCandidate[];
  onResetEdits: () => void;
  onChoice: (change: { split?: CandidateSplit; quality?: CandidateQuality }) => void;
  onEditText: (field: "system" | "prompt" | "response", value: string) => void;
  onKeepLineage: () => void;
  onKeepFirst: (group: string[]) => void;
}) {
  return (
    <section aria-label="Selected candidate" className="flex min-w-0 flex-col gap-3 rounded-lg border border-slate-200 p-3 dark:border-slate-700">
      {selected === null ? (
        <EmptyState compact title="Select a candidate" description="Choose a candidate to inspect prompt, response, split, quality, and provenance." />
      ) : (
        <>
          <div className="flex flex-wrap items-start justify-between gap-2">
            <div className="min-w-0">
              <h2 className="text-base font-semibold wrap-anywhere text-slate-900 dark:text-slate-100">{selected.title}</h2>
              <p className="text-xs text-slate-500 dark:text-slate-400">
                {selected.source} #{selected.source_id}
                {position >= 0 ? ` · ${position + 1} of ${shownCount}` : ""}
              </p>
            </div>
            <Button variant="secondary" disabled={!stateLoaded || !hasEdits} onClick={onResetEdits}>
              Reset Edits
            </Button>
          </div>
          <div className="flex flex-wrap gap-4">
            <ChoiceGroup
              label="Split"
              value={selected.split}
              options={[
                { value: "train", label: "Train" },
                { value: "eval", label: "Eval" },
                { value: "excluded", label: "Exclude" },
              ]}
              disabled={!stateLoaded}
              onChange={(split) => onChoice({ split: split as CandidateSplit })}
            />
            <ChoiceGroup
              label="Quality"
              value={selected.quality}
              options={[
                { value: "candidate", label: "Candidate" },
                { value: "reviewed", label: "Reviewed" },
                { value: "needs_edit", label: "Needs edit" },
              ]}
              disabled={!stateLoaded}
              onChange={(quality) => onChoice({ quality: quality as CandidateQuality })}
            />
          </div>
          <div aria-label="Integrity" className="rounded-md border border-slate-200 bg-slate-50 p-2 text-xs dark:border-slate-700 dark:bg-slate-900">
            <h3 className="font-semibold text-slate-800 dark:text-slate-100">Integrity</h3>
            <p className="font-mono text-slate-700 dark:text-slate-200">{integrity?.fingerprint}</p>
            <p className="text-slate-600 dark:text-slate-300">
              lineage {integrity?.lineage_key} · {integrity?.token_estimate} estimated tokens
            </p>
            {integrity && integrity.issues.length > 0 ? (
              <ul className="mt-1 flex flex-col gap-1">
                {integrity.issues.map((i) => (
                  <li key={`${i.code}:${i.related_ids.join(",")}`} className={i.severity === "blocking" ? "text-red-700 dark:text-red-300" : "text-amber-800 dark:text-amber-200"}>
                    {i.severity === "blocking" ? "Block" : "Review"}: {i.message}
                  </li>
                ))}
              </ul>
            ) : (
              <p className="text-green-700 dark:text-green-300">No integrity issues detected.</p>
            )}
            {selected.split !== "excluded" && leaks ? (
              <Button
                variant="secondary"
                className="mt-2"
                disabled={!stateLoaded}
                onClick={onKeepLineage}
              >
                Keep lineage in {selected.split}
              </Button>
            ) : null}
          </div>
          <TextAreaField compact label="System" value={selected.system} disabled={!stateLoaded} onChange={(v) => onEditText("system", v)} rows={2} />
          <TextAreaField
            compact
            label="Prompt"
            hint={`${selected.prompt.length} chars`}
            value={selected.prompt}
            disabled={!stateLoaded}
            onChange={(v) => onEditText("prompt", v)}
            rows={4}
          />
          <TextAreaField
            compact
            label="Response"
            hint={`${selected.response.length} chars`}
            value={selected.response}
            disabled={!stateLoaded}
            onChange={(v) => onEditText("response", v)}
            rows={6}
          />
          <div className="text-xs">
            <h3 className="font-semibold text-slate-800 dark:text-slate-100">Tags</h3>
            <p className="flex flex-wrap gap-1">
              {selected.tags.map((t) => (
                <Chip key={t}>{t}</Chip>
              ))}
            </p>
          </div>
          <div className="text-xs">
            <h3 className="font-semibold text-slate-800 dark:text-slate-100">Provenance</h3>
            <pre className="overflow-x-auto rounded bg-slate-100 p-2 text-slate-800 dark:bg-slate-800 dark:text-slate-100">
              {JSON.stringify(selected.provenance, null, 2)}
            </pre>
          </div>
          <div className="text-xs">
            <h3 className="font-semibold text-slate-800 dark:text-slate-100">Duplicate Review</h3>
            <ul className="flex flex-col gap-1">
              {report.exact_groups.slice(0, 8).map((group, index) => (
                <li key={group.join(",")} className="flex flex-wrap items-center justify-between gap-2">
                  <span className="min-w-0 wrap-anywhere text-slate-700 dark:text-slate-200">
                    Group {index + 1}: {group.length} matching items —{" "}
                    {group.map((id) => candidates.find((c) => c.id === id)?.title ?? id).join(" · ")}
                  </span>
                  <Button variant="secondary" disabled={!stateLoaded} onClick={() => onKeepFirst(group)}>
                    Keep First
                  </Button>
                </li>
              ))}
            </ul>
          </div>
        </>
      )}
    </section>
  );
}

export function Chip({ children, tone = "slate" }: { children: React.ReactNode; tone?: "slate" | "red" | "amber" }) {
  const tones = {
    slate: "bg-slate-100 text-slate-700 dark:bg-slate-800 dark:text-slate-200",
    red: "bg-red-100 text-red-800 dark:bg-red-950/60 dark:text-red-200",
    amber: "bg-amber-100 text-amber-900 dark:bg-amber-950/60 dark:text-amber-200",
  };
  return <span className={`rounded px-1.5 py-0.5 text-xs ${tones[tone]}`}>{children}</span>;
}

function ChoiceGroup({
  label,
  value,
  options,
  disabled = false,
  onChange,
}: {
  label: string;
  value: string;
  options: { value: string; label: string }[];
  disabled?: boolean;
  onChange: (value: string) => void;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="flex gap-1">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={value === o.value}
          disabled={disabled}
          onClick={() => onChange(o.value)}
          className={`rounded-md px-2.5 py-1 text-sm disabled:cursor-not-allowed disabled:opacity-60 ${
            value === o.value ? "bg-blue-600 text-white" : "bg-slate-100 text-slate-800 hover:bg-slate-200 dark:bg-slate-800 dark:text-slate-100"
          }`}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
