import { useId, useState, type FormEvent } from "react";
import Modal from "../components/Modal";
import FormDialogFooter from "../components/FormDialogFooter";
import { TextField } from "../components/fields";
import StatusBanner from "../components/StatusBanner";
import { errorText } from "../app/invokeCommand";

export interface PassphraseModalProps {
  isOpen: boolean;
  title: string;
  description?: string;
  confirmLabel: string;
  busy?: boolean;
  onClose: () => void;
  /**
   * Receives the trimmed passphrase. The caller records a failure where the page shows it; the dialog repeats
   * the rejection's text inside itself, since it covers the page while open.
   */
  onConfirm: (passphrase: string) => unknown;
}

export default function PassphraseModal({
  isOpen,
  title,
  description,
  confirmLabel,
  busy = false,
  onClose,
  onConfirm,
}: PassphraseModalProps) {
  const formId = useId();
  const [passphrase, setPassphrase] = useState("");
  const [error, setError] = useState<string | null>(null);

  // Neither the passphrase nor a failure outlives the dialog.
  if (!isOpen && (passphrase !== "" || error !== null)) {
    setPassphrase("");
    setError(null);
  }

  const blank = passphrase.trim() === "";

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const trimmed = passphrase.trim();
    if (trimmed === "" || busy) return;
    setError(null);
    try {
      await onConfirm(trimmed);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setPassphrase("");
    }
  };

  return (
    <Modal
      isOpen={isOpen}
      onClose={onClose}
      title={title}
      size="md"
      footer={
        <FormDialogFooter formId={formId} confirmLabel={confirmLabel} busy={busy} blank={blank} onCancel={onClose} />
      }
    >
      <form id={formId} onSubmit={submit} className="flex flex-col gap-3">
        {description ? <p className="text-sm text-slate-600 dark:text-slate-300">{description}</p> : null}
        <TextField
          label="Passphrase"
          type="password"
          autoComplete="current-password"
          value={passphrase}
          autoFocus
          onChange={setPassphrase}
        />
        {error ? <StatusBanner tone="error">{error}</StatusBanner> : null}
        <p className="rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200">
          Passphrases are not stored by the UI. Keep this somewhere safe; lost capsule passphrases cannot be recovered.
        </p>
      </form>
    </Modal>
  );
}
