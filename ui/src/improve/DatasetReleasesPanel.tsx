// The "Dataset Releases" modal: browse, label and approve releases, compare two by fingerprints, re-export a
// release's files, plan training experiments on an approved release, prepare and download their packages and
// record how an outside training run went.
import { useEffect, useState } from "react";
import Modal from "../components/Modal";
import StatusBanner from "../components/StatusBanner";
import { reportPasses } from "./releases/releaseFacts";
import { useReleaseList } from "./releases/useReleaseList";
import { useFingerprintComparison, useReleaseDetail } from "./releases/useReleaseDetail";
import { useExperimentForm, useReleaseActions, useReleaseWork } from "./releases/useReleaseActions";
import {
  CompareFingerprints,
  ExperimentFormFields,
  ExperimentList,
  OutcomePanel,
  ReleaseList,
  ReleaseSummary,
} from "./releases/ReleaseSections";

export interface DatasetReleasesPanelProps {
  isOpen: boolean;
  onClose: () => void;
  selectId?: string | null;
}

export default function DatasetReleasesPanel({ isOpen, onClose, selectId }: DatasetReleasesPanelProps) {
  const [error, setError] = useState<string | null>(null);
  const [compareId, setCompareId] = useState("");
  const [outcomeId, setOutcomeId] = useState<string | null>(null);
  const list = useReleaseList(isOpen, selectId, setError);
  const shown = useReleaseDetail(isOpen, list.selectedId, setError);
  const comparison = useFingerprintComparison(compareId, shown.candidates, setError);
  const { working, run } = useReleaseWork(setError);
  const { detail, candidates } = shown;
  const actions = useReleaseActions({
    detail,
    candidates,
    edits: { label: shown.label, notes: shown.notes, status: shown.status },
    run,
    reload: list.load,
    fetchDetail: shown.fetchDetail,
  });
  const experimentForm = useExperimentForm(detail, run, list.load);
  const busy = list.loading || working;

  useEffect(() => {
    void (async () => {
      if (!isOpen) setOutcomeId(null);
    })();
  }, [isOpen]);

  const releaseExperiments = list.experiments.filter((e) => e.snapshot_id === detail?.snapshot_id);
  const outcome = list.experiments.find((e) => e.experiment_id === outcomeId) ?? null;

  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Dataset Releases" size="2xl">
      <div className="flex flex-col gap-3">
        {error ? <StatusBanner tone="error">{error}</StatusBanner> : null}
        <div className="grid gap-4 md:grid-cols-[minmax(0,1fr)_minmax(0,2fr)]">
          <ReleaseList releases={list.releases} selectedId={list.selectedId} onSelect={list.setSelectedId} onRefresh={() => void list.load()} />
          {detail && candidates ? (
            <div className="flex min-w-0 flex-col gap-3 text-sm text-slate-800 dark:text-slate-100">
              <ReleaseSummary
                detail={detail}
                candidates={candidates}
                passes={reportPasses(detail.report_json)}
                edits={shown}
                busy={busy}
                onReexport={() => void actions.reexport()}
                onSave={() => void actions.saveRelease()}
              />
              <CompareFingerprints
                releases={list.releases}
                shownId={detail.snapshot_id}
                compareId={compareId}
                onCompareId={setCompareId}
                comparison={comparison}
              />
              <div className="flex flex-col gap-2 rounded-md border border-slate-200 p-2 dark:border-slate-700">
                <h4 className="text-xs font-semibold">Training experiments</h4>
                {detail.status !== "approved" ? (
                  <p className="text-xs text-slate-600 dark:text-slate-300">Approve this release before creating a training experiment.</p>
                ) : (
                  <ExperimentFormFields experimentForm={experimentForm} busy={busy} />
                )}
                <ExperimentList
                  experiments={releaseExperiments}
                  busy={busy}
                  outcomeId={outcomeId}
                  onPrepare={(e) => void actions.prepare(e)}
                  onManage={setOutcomeId}
                />
                {outcome ? <OutcomePanel experiment={outcome} onRecorded={() => list.load(detail.snapshot_id)} /> : null}
              </div>
            </div>
          ) : (
            <p className="text-sm text-slate-600 dark:text-slate-300">Select a valid dataset release.</p>
          )}
        </div>
      </div>
    </Modal>
  );
}
