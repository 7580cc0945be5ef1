import { useId, useState, type FormEvent } from "react";
import Modal from "../components/Modal";
import FormDialogFooter from "../components/FormDialogFooter";
import { TextField } from "../components/fields";
import type { ExportProfile } from "../lib/memoryCommands";

export interface ExportBundleModalProps {
  isOpen: boolean;
  defaultProfile: ExportProfile;
  portableDir: string;
  dgxDir: string;
  directDgxWriteEnabled: boolean;
  onClose: () => void;
  onExport: (profile: ExportProfile, directory: string | null) => Promise<unknown>;
}

const PROFILES: Array<{ value: ExportProfile; label: string; description: string }> = [
  {
    value: "portable",
    label: "Portable",
    description: "Writes current truth, memory bundle, provenance, and conflicts as readable files.",
  },
  {
    value: "dgx",
    label: "DGX",
    description: "Writes directly to the configured DGX/RAG context path when enabled.",
  },
];

function failureMessage(failure: unknown): string {
  if (typeof failure === "object" && failure !== null && "message" in failure) {
    const message = (failure as { message: unknown }).message;
    if (message != null && message !== "") return String(message);
  }
  return "Failed to export bundle.";
}

/** The export dialog: pick a profile and a folder, then hand both to the page's export. */
export default function ExportBundleModal({
  isOpen,
  defaultProfile,
  portableDir,
  dgxDir,
  directDgxWriteEnabled,
  onClose,
  onExport,
}: ExportBundleModalProps) {
  const formId = useId();
  const [profile, setProfile] = useState<ExportProfile>(defaultProfile);
  const [directory, setDirectory] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Each opening (and a change of the defaults while open) starts from the default profile and its folder.
  const opening = isOpen ? JSON.stringify([defaultProfile, portableDir, dgxDir]) : null;
  const [openedWith, setOpenedWith] = useState<string | null>(null);
  if (opening !== openedWith) {
    setOpenedWith(opening);
    if (opening !== null) {
      setProfile(defaultProfile);
      setDirectory(defaultProfile === "dgx" ? dgxDir : portableDir);
      setError(null);
    }
  }

  const blocked = profile === "dgx" && !directDgxWriteEnabled;

  const choose = (next: ExportProfile) => {
    setProfile(next);
    setDirectory(next === "dgx" ? dgxDir : portableDir);
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy) return;
    if (blocked) {
      setError("Enable direct DGX write in Settings > Privacy before exporting with DGX.");
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const trimmed = directory.trim();
      await onExport(profile, trimmed === "" ? null : trimmed);
      onClose();
    } catch (failure) {
      setError(failureMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      isOpen={isOpen}
      onClose={() => {
        if (!busy) onClose();
      }}
      busy={busy}
      title="Export Memory Bundle"
      size="lg"
      footer={
        <FormDialogFooter formId={formId} confirmLabel="Export Bundle" busyLabel="Exporting..." busy={busy} blank={blocked} onCancel={onClose} />
      }
    >
      <form id={formId} onSubmit={submit} className="flex flex-col gap-4">
        <fieldset className="flex flex-col gap-2">
          <legend className="mb-1 text-sm font-medium text-slate-700 dark:text-slate-200">Export profile</legend>
          {PROFILES.map((option) => (
            <label
              key={option.value}
              className="flex cursor-pointer items-start gap-2 rounded-lg border border-slate-200 p-3 text-sm dark:border-slate-700"
            >
              <input
                type="radio"
                name="export-profile"
                value={option.value}
                checked={profile === option.value}
                onChange={() => choose(option.value)}
                className="mt-1"
              />
              <span className="min-w-0">
                <span className="block font-medium text-slate-900 dark:text-slate-100">{option.label}</span>
                <span className="block text-slate-600 dark:text-slate-400">{option.description}</span>
              </span>
            </label>
          ))}
        </fieldset>
        <TextField
          label="Export directory"
          value={directory}
          placeholder="Leave empty for the profile default"
          autoFocus
          onChange={setDirectory}
        />
        {blocked ? (
          <p className="rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200">
            DGX export is opt-in. Enable direct DGX write in Privacy before using this profile.
          </p>
        ) : null}
        {error ? (
          <p role="alert" className="text-sm text-red-600 dark:text-red-400">
            {error}
          </p>
        ) : null}
      </form>
    </Modal>
  );
}
