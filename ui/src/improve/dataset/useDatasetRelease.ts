// Freezing the reviewed examples as a dataset release: the review is saved first, the snapshot is created, and
// only then are the train, eval and report files written. A list with blocking issues is not frozen; a failure
// says that no files were written, and its text stays until the next export.
import { useState } from "react";
import { failureText } from "../../lib/failureText";
import { saveFiles } from "../../lib/saveFiles";
import type { DatasetCandidate, DatasetDecisions, DatasetOverrides } from "../datasetCandidates";
import { datasetDocument, pageJsonl, reportDocument, type DatasetFigures } from "../datasetExport";
import { createSnapshot } from "../../lib/improveLifecycleCommands";
import type { DatasetIntegrityReport } from "../integrityReport";

export interface DatasetReleaseInputs {
  candidates: DatasetCandidate[];
  report: DatasetIntegrityReport;
  figures: DatasetFigures;
  decisions: DatasetDecisions;
  overrides: DatasetOverrides;
  saveDecisions: (decisions: DatasetDecisions) => Promise<unknown>;
  saveEdits: (overrides: DatasetOverrides) => Promise<unknown>;
  /** Called instead of exporting while blocking issues remain, so the page can show them. */
  onBlocked: () => void;
}

export function useDatasetRelease() {
  const [error, setError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const [exportedId, setExportedId] = useState<string | null>(null);
  const [lastReleaseId, setLastReleaseId] = useState<string | null>(null);

  const exportRelease = async ({ candidates, report, figures, decisions, overrides, saveDecisions, saveEdits, onBlocked }: DatasetReleaseInputs) => {
    if (report.blocking_count > 0) {
      setError("Resolve blocking dataset integrity issues before creating a snapshot.");
      onBlocked();
      return;
    }
    setExporting(true);
    setError(null);
    try {
      const reportDoc = reportDocument(candidates, report);
      const datasetDoc = datasetDocument(candidates, report);
      await Promise.all([saveDecisions(decisions), saveEdits(overrides)]);
      const release = await createSnapshot({
        dataset_json: JSON.stringify(datasetDoc),
        report_json: JSON.stringify(reportDoc),
        train_count: figures.train,
        eval_count: figures.eval,
        excluded_count: figures.excluded,
      });
      setExportedId(release.snapshot_id);
      setLastReleaseId(release.snapshot_id);
      const sorted = datasetDoc.candidates;
      const withSnapshot = {
        ...reportDoc,
        snapshot: { id: release.snapshot_id, content_hash: release.content_hash, created_at: release.created_at },
      };
      await saveFiles([
        { name: "quillnote-train.jsonl", content: pageJsonl(sorted.filter((c) => c.split === "train")), type: "application/jsonl" },
        { name: "quillnote-eval.jsonl", content: pageJsonl(sorted.filter((c) => c.split === "eval")), type: "application/jsonl" },
        { name: "quillnote-dataset-report.json", content: JSON.stringify(withSnapshot, null, 2), type: "application/json" },
      ]);
    } catch (failure) {
      setError(`Dataset snapshot failed; no files were exported: ${failureText(failure)}`);
    } finally {
      setExporting(false);
    }
  };

  return { error, exporting, exportedId, lastReleaseId, exportRelease };
}
