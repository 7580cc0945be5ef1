// "Import AI Export": confirms the provider of a chosen export file and hands both to the host's import.
// While the import runs the dialog stays up and counts the time, since a large export takes minutes.
import { useEffect, useId, useRef, useState } from "react";
import FormDialogFooter from "../components/FormDialogFooter";
import Modal from "../components/Modal";
import { detectExportProvider } from "./importExport";
import type { ExportProvider } from "./knowledgeTypes";

export interface ImportExportDialogProps {
  isOpen: boolean;
  path: string | null;
  onClose: () => void;
  onImport: (provider: ExportProvider, path: string) => unknown;
}

/** Elapsed time as minutes and seconds ("0:07", "1:35", "12:00"). */
export function elapsedClock(milliseconds: number): string {
  const seconds = Math.max(0, Math.floor(milliseconds / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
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

export default function ImportExportDialog({ isOpen, path, onClose, onImport }: ImportExportDialogProps) {
  const selectId = useId();
  const guess = path ? detectExportProvider(path) : null;
  const [provider, setProvider] = useState<ExportProvider>(guess ?? "chatgpt");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const elapsed = useElapsed(busy);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Each opening, and each change of the guess while open, starts from the guess without an error.
  const startKey = isOpen ? `open:${guess ?? ""}` : "closed";
  const [startedWith, setStartedWith] = useState("closed");
  if (startKey !== startedWith) {
    setStartedWith(startKey);
    if (isOpen) {
      setProvider(guess ?? "chatgpt");
      setError(null);
    }
  }

  const runImport = async () => {
    if (!path || busy) return;
    setBusy(true);
    setError(null);
    try {
      await onImport(provider, path);
      onClose();
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";
      if (mounted.current) setError(message || "Failed to import export.");
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <Modal
      isOpen={isOpen}
      onClose={onClose}
      busy={busy}
      title="Import AI Export"
      footer={
        <FormDialogFooter
          confirmLabel="Import Export"
          busyLabel="Importing..."
          busy={busy}
          blank={!path}
          onCancel={onClose}
          onConfirm={() => void runImport()}
        />
      }
    >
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
            disabled={busy}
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
          <div role="status" className="rounded-lg border border-blue-200 bg-blue-50 px-3 py-2 text-sm text-blue-900 dark:border-blue-900 dark:bg-blue-950/50 dark:text-blue-100">
            <p className="font-medium">
              Importing... <span data-testid="import-elapsed">{elapsedClock(elapsed)}</span> elapsed
            </p>
            <p className="mt-1 text-xs">Large exports take a minute or more.</p>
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
