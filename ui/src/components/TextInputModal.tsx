import { useId, useState, type FormEvent } from "react";
import Modal from "./Modal";
import FormDialogFooter from "./FormDialogFooter";
import { TextField } from "./fields";
import { failureText } from "../lib/failureText";

export interface TextInputModalProps {
  isOpen: boolean;
  title: string;
  label: string;
  description?: string;
  initialValue?: string;
  placeholder?: string;
  confirmLabel?: string;
  busy?: boolean;
  onClose: () => void;
  /** Receives the trimmed text; a rejection is shown in the dialog, which stays open. */
  onConfirm: (value: string) => unknown;
}

export default function TextInputModal({
  isOpen,
  title,
  label,
  description,
  initialValue = "",
  placeholder,
  confirmLabel = "Save",
  busy = false,
  onClose,
  onConfirm,
}: TextInputModalProps) {
  const formId = useId();
  const [value, setValue] = useState(initialValue);
  const [error, setError] = useState<string | null>(null);

  // Each opening (and a new initial value while open) starts from the initial value, without an error.
  const opening = isOpen ? initialValue : null;
  const [openedWith, setOpenedWith] = useState<string | null>(null);
  if (opening !== openedWith) {
    setOpenedWith(opening);
    if (opening !== null) {
      setValue(opening);
      setError(null);
    }
  }

  const blank = value.trim() === "";

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const trimmed = value.trim();
    if (trimmed === "" || busy) return;
    setError(null);
    try {
      await onConfirm(trimmed);
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  return (
    <Modal
      isOpen={isOpen}
      onClose={onClose}
      title={title}
      busy={busy}
      footer={
        <FormDialogFooter formId={formId} confirmLabel={confirmLabel} busy={busy} blank={blank} onCancel={onClose} />
      }
    >
      <form id={formId} onSubmit={submit} className="flex flex-col gap-3">
        {description ? <p className="text-sm text-slate-600 dark:text-slate-300">{description}</p> : null}
        <TextField
          label={label}
          value={value}
          placeholder={placeholder}
          disabled={busy}
          autoFocus
          onChange={setValue}
        />
        {error ? (
          <p role="alert" className="text-sm text-red-600 dark:text-red-400">
            {error}
          </p>
        ) : null}
      </form>
    </Modal>
  );
}
