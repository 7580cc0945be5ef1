import Button from "./Button";

interface FormDialogFooterProps {
  formId: string;
  confirmLabel: string;
  busy: boolean;
  blank: boolean;
  onCancel: () => void;
}

// "Cancel" and the submit button of a one-field dialog; the submit reads "Working..." while busy.
export default function FormDialogFooter({ formId, confirmLabel, busy, blank, onCancel }: FormDialogFooterProps) {
  return (
    <>
      <Button variant="secondary" onClick={onCancel} disabled={busy}>
        Cancel
      </Button>
      <Button type="submit" form={formId} disabled={busy || blank}>
        {busy ? "Working..." : confirmLabel}
      </Button>
    </>
  );
}
