// "Import AI Export": confirms the provider of a chosen export file and hands both to the host's import.
// While the import runs the dialog shows the backend's counts and offers Cancel, the only way out, since a large
// export takes minutes; afterwards it stays up with the result (or the reason) until the user closes it.
import { useCallback, useEffect, useId, useRef, useState, type RefObject } from "react";
import Button from "./Button";
import FormDialogFooter from "./FormDialogFooter";
import Modal from "./Modal";
import ProgressBar from "./ProgressBar";
import type { ProgressEvent } from "../lib/invokeCommand";
import {
  cancelLongWork,
  countText,
  IMPORT_CANCELLED,
  indexLagText,
  progressEventsAvailable,
  useIndexLag,
  useTaskProgress,
  type IndexStatusCounts,
} from "../lib/longWork";
import { detectExportProvider } from "../lib/importExport";
import { getIndexStatus } from "../lib/knowledgeCommands";
import type { ExportProvider } from "../types/knowledgeTypes";

export interface ImportExportDialogProps {
  isOpen: boolean;
  path: string | null;
  onClose: () => void;
  /** Runs the import; resolves with the backend's result text, rejects with its reason. */
  onImport: (provider: ExportProvider, path: string) => unknown;
}

/** Elapsed time as minutes and seconds ("0:07", "1:35", "12:00"). */
export function elapsedClock(milliseconds: number): string {
  const seconds = Math.max(0, Math.floor(milliseconds / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

const PHASE_WORDS: Record<string, string> = {
  reading: "Reading conversations",
  writing: "Writing messages",
  media: "Copying media files",
};

/** "Writing messages: 1,200 of 5,000", from one of the import's progress events. */
export function importProgressText(event: ProgressEvent): string {
  const words = PHASE_WORDS[event.phase] ?? "Importing";
  return event.total > 0 ? `${words}: ${countText(event.done)} of ${countText(event.total)}` : `${words}...`;
}

/** Milliseconds since `running` last became true, updated each second while it stays true. */
function useElapsed(running: boolean): number {
  const [elapsed, setElapsed] = useState(0);
  const [wasRunning, setWasRunning] = useState(running);
  if (running !== wasRunning) {
    setWasRunning(running);
    if (running) setElapsed(0);
  }
  useEffect(() => {
    if (!running) return;
    const startedAt = Date.now();
    const timer = window.setInterval(() => setElapsed(Date.now() - startedAt), 1000);
    return () => window.clearInterval(timer);
  }, [running]);
  return elapsed;
}

const PROVIDER_CHOICES: ReadonlyArray<{ value: ExportProvider; label: string }> = [
  { value: "chatgpt", label: "ChatGPT / OpenAI" },
  { value: "claude", label: "Claude" },
  { value: "grok", label: "Grok" },
];

/** Where the dialog is: choosing (again, after a failure or a cancel), importing, stopping, or done. */
type Stage = "choosing" | "running" | "cancelling" | "imported";

function reasonOf(failure: unknown): string {
  return failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";
}

/**
 * The index's status once an import has finished: the index follows the import on its own, and the dialog says
 * so while it is behind. An answer after the dialog has gone is dropped.
 */
function useImportedIndexLag(imported: boolean, mounted: RefObject<boolean>) {
  const [indexStatus, setIndexStatus] = useState<IndexStatusCounts | null>(null);
  const readIndexStatus = useCallback(() => {
    getIndexStatus().then(
      (status) => {
        if (mounted.current) setIndexStatus(status);
      },
      () => undefined,
    );
  }, [mounted]);
  const indexLag = useIndexLag(imported ? indexStatus : null, imported ? readIndexStatus : undefined);
  const indexBehind = imported && indexLag != null;
  // Without progress events the status is read again now and then until the index has caught up.
  useEffect(() => {
    if (!indexBehind || progressEventsAvailable()) return;
    const timer = window.setTimeout(readIndexStatus, 1500);
    return () => window.clearTimeout(timer);
  }, [indexBehind, indexStatus, readIndexStatus]);

  return { indexLag, indexBehind, readIndexStatus, forgetIndexStatus: () => setIndexStatus(null) };
}

export default function ImportExportDialog({ isOpen, path, onClose, onImport }: ImportExportDialogProps) {
  const selectId = useId();
  const cancelId = useId();
  const closeId = useId();
  const guess = path ? detectExportProvider(path) : null;
  const [provider, setProvider] = useState<ExportProvider>(guess ?? "chatgpt");
  const [stage, setStage] = useState<Stage>("choosing");
  const [error, setError] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<string | null>(null);
  const [progress, forgetProgress] = useTaskProgress("import");
  const busy = stage === "running" || stage === "cancelling";
  const elapsed = useElapsed(busy);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const { indexLag, indexBehind, readIndexStatus, forgetIndexStatus } = useImportedIndexLag(stage === "imported", mounted);

  // Each opening, and each change of the guess while open, starts from the guess without an error.
  const startKey = isOpen ? `open:${guess ?? ""}` : "closed";
  const [startedWith, setStartedWith] = useState("closed");
  if (startKey !== startedWith) {
    setStartedWith(startKey);
    if (isOpen) {
      setProvider(guess ?? "chatgpt");
      setError(null);
      setOutcome(null);
      forgetIndexStatus();
      setStage("choosing");
    }
  }

  // Focus stays on the control that carries the flow: Cancel while it runs, Close once done, the provider
  // choice after a failure or a cancel (the usual next step is another provider or another try).
  useEffect(() => {
    if (!isOpen) return;
    const target = stage === "running" ? cancelId : stage === "imported" ? closeId : stage === "choosing" ? selectId : null;
    const element = target ? document.getElementById(target) : null;
    if (element && element !== document.activeElement && (stage !== "choosing" || document.activeElement === document.body)) {
      element.focus();
    }
  }, [stage, isOpen, cancelId, closeId, selectId]);

  const runImport = async () => {
    if (!path || busy) return;
    forgetProgress();
    setStage("running");
    setError(null);
    setOutcome(null);
    try {
      const result = await onImport(provider, path);
      if (!mounted.current) return;
      setOutcome(typeof result === "string" && result !== "" ? result : "Import finished.");
      setStage("imported");
      readIndexStatus();
    } catch (failure) {
      if (!mounted.current) return;
      const reason = reasonOf(failure);
      if (reason === IMPORT_CANCELLED) setOutcome("Import cancelled. Nothing was imported.");
      else setError(reason || "Failed to import export.");
      setStage("choosing");
    }
  };

  const cancelImport = async () => {
    if (stage !== "running") return;
    setStage("cancelling");
    try {
      await cancelLongWork();
    } catch (failure) {
      console.error("Failed to cancel the import:", failure);
      if (mounted.current) setStage((current) => (current === "cancelling" ? "running" : current));
    }
  };

  const footer =
    stage === "imported" ? (
      <Button id={closeId} onClick={onClose}>
        Close
      </Button>
    ) : busy ? (
      <>
        <Button id={cancelId} variant="secondary" onClick={() => void cancelImport()} disabled={stage === "cancelling"}>
          {stage === "cancelling" ? "Cancelling..." : "Cancel"}
        </Button>
        <Button disabled>Importing...</Button>
      </>
    ) : (
      <FormDialogFooter confirmLabel="Import Export" busy={false} blank={!path} onCancel={onClose} onConfirm={() => void runImport()} />
    );

  return (
    <Modal isOpen={isOpen} onClose={onClose} busy={busy} title="Import AI Export" footer={footer}>
      <div className="flex flex-col gap-4">
        <div className="rounded-lg border border-slate-200 bg-slate-50 p-3 dark:border-slate-700 dark:bg-slate-950">
          <p className="text-xs font-semibold uppercase tracking-wide text-slate-600 dark:text-slate-300">Selected file</p>
          <p className="mt-1 break-all text-sm text-slate-900 dark:text-slate-100">{path ?? "No file selected"}</p>
          <p className="mt-2 text-xs text-slate-600 dark:text-slate-300">{`Detected provider: ${guess ?? "unknown"}`}</p>
        </div>
        <div className="flex flex-col gap-1">
          <label htmlFor={selectId} className="text-sm font-medium text-slate-700 dark:text-slate-200">
            Import as
          </label>
          <select
            id={selectId}
            value={provider}
            data-autofocus="true"
            disabled={busy || stage === "imported"}
            onChange={(event) => setProvider(event.target.value as ExportProvider)}
            className="w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-900 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100"
          >
            {PROVIDER_CHOICES.map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.label}
              </option>
            ))}
          </select>
        </div>
        <p className="text-sm text-slate-600 dark:text-slate-300">
          Imports add source conversations and media to the Library. Existing capsule data is not deleted or rewritten.
        </p>
        {busy ? (
          <div className="flex flex-col gap-2 rounded-lg border border-blue-200 bg-blue-50 px-3 py-2 text-sm text-blue-900 dark:border-blue-900 dark:bg-blue-950/50 dark:text-blue-100">
            <p className="font-medium">
              {stage === "cancelling" ? "Cancelling..." : "Importing..."} <span data-testid="import-elapsed">{elapsedClock(elapsed)}</span> elapsed
            </p>
            <ProgressBar
              label="Import progress"
              done={progress?.done}
              total={progress?.total}
              valueText={progress ? importProgressText(progress) : undefined}
            />
            <p className="text-xs" data-testid="import-progress">
              {progress ? importProgressText(progress) : "Large exports take a minute or more."}
            </p>
          </div>
        ) : null}
        {/* One polite region, present from the start, so its result is announced once it arrives. */}
        <div role="status" aria-live="polite" data-testid="import-outcome">
          {outcome ? (
            <p
              className={`rounded-lg border px-3 py-2 text-sm ${
                stage === "imported"
                  ? "border-green-300 bg-green-50 text-green-800 dark:border-green-800 dark:bg-green-950/40 dark:text-green-200"
                  : "border-slate-300 bg-slate-50 text-slate-800 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-200"
              }`}
            >
              {outcome}
            </p>
          ) : null}
        </div>
        {indexBehind && indexLag ? (
          <div className="flex flex-col gap-1 text-sm text-slate-700 dark:text-slate-200" data-testid="import-index-lag">
            <p>{indexLagText(indexLag)}</p>
            <ProgressBar label="Index progress" done={indexLag.done} total={indexLag.total} valueText={indexLagText(indexLag)} />
          </div>
        ) : null}
        {error ? (
          <p role="alert" className="text-sm text-red-600 dark:text-red-400">
            {error}
          </p>
        ) : null}
      </div>
    </Modal>
  );
}
