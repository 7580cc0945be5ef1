import { useId, useState, type FormEvent } from "react";
import Modal from "../components/Modal";
import FormDialogFooter from "../components/FormDialogFooter";
import { TextField } from "../components/fields";
import StatusBanner from "../components/StatusBanner";
import { failureText } from "../lib/failureText";

export interface PassphraseModalProps {
  isOpen: boolean;
  title: string;
  description?: string;
  confirmLabel: string;
  busy?: boolean;
  /**
   * Asks for the passphrase twice and confirms only when both match: set when creating a capsule, whose
   * passphrase cannot be recovered, not when opening one.
   */
  confirmTwice?: boolean;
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
  confirmTwice = false,
  onClose,
  onConfirm,
}: PassphraseModalProps) {
  const formId = useId();
  const [passphrase, setPassphrase] = useState("");
  const [repeated, setRepeated] = useState("");
  const [error, setError] = useState<string | null>(null);

  // Neither the passphrase nor a failure outlives the dialog.
  if (!isOpen && (passphrase !== "" || repeated !== "" || error !== null)) {
    setPassphrase("");
    setRepeated("");
    setError(null);
  }

  const blank = passphrase.trim() === "" || (confirmTwice && repeated.trim() === "");

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const trimmed = passphrase.trim();
    if (blank || busy) return;
    if (confirmTwice && repeated.trim() !== trimmed) {
      setError("Passphrases do not match.");
      setPassphrase("");
      setRepeated("");
      return;
    }
    setError(null);
    try {
      await onConfirm(trimmed);
    } catch (failure) {
      setError(failureText(failure, { messageOnly: true }));
    } finally {
      setPassphrase("");
      setRepeated("");
    }
  };

  // While the capsule is being created or opened, the dialog stays: its outcome shows inside it.
  const close = () => {
    if (!busy) onClose();
  };

  return (
    <Modal
      isOpen={isOpen}
      onClose={close}
      busy={busy}
      title={title}
      size="md"
      footer={<FormDialogFooter formId={formId} confirmLabel={confirmLabel} busy={busy} blank={blank} onCancel={close} />}
    >
      <form id={formId} onSubmit={submit} className="flex flex-col gap-3">
        {description ? <p className="text-sm text-slate-600 dark:text-slate-300">{description}</p> : null}
        <TextField
          label="Passphrase"
          type="password"
          autoComplete={confirmTwice ? "new-password" : "current-password"}
          value={passphrase}
          autoFocus
          onChange={setPassphrase}
        />
        {confirmTwice ? (
          <TextField
            label="Confirm passphrase"
            type="password"
            autoComplete="new-password"
            value={repeated}
            onChange={setRepeated}
          />
        ) : null}
        {error ? <StatusBanner tone="error">{error}</StatusBanner> : null}
        <p className="rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200">
          Passphrases are not stored by the UI. Keep this somewhere safe; lost capsule passphrases cannot be recovered.
        </p>
      </form>
    </Modal>
  );
}
