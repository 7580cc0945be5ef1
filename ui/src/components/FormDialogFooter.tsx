import Button from "./Button";

type FormDialogFooterProps = {
  confirmLabel: string;
  busy: boolean;
  /** The form lacks what the action needs (a blank required field): the action button is off. */
  blank: boolean;
  onCancel: () => void;
  /** What the action button reads while the action runs. */
  busyLabel?: string;
  /** The action cannot be undone (a delete): the action button is red. */
  destructive?: boolean;
  /** What the button that leaves the dialog reads. */
  cancelLabel?: string;
} & (
  | { /** The action button submits this form. */ formId: string; onConfirm?: never }
  | { formId?: never; onConfirm: () => void }
);

// "Cancel" and the action button at the foot of a dialog; both are off while the action runs.
export default function FormDialogFooter({
  confirmLabel,
  busy,
  blank,
  onCancel,
  busyLabel = "Working...",
  destructive = false,
  cancelLabel = "Cancel",
  ...action
}: FormDialogFooterProps) {
  return (
    <>
      <Button variant="secondary" onClick={onCancel} disabled={busy}>
        {cancelLabel}
      </Button>
      {action.formId !== undefined ? (
        <Button type="submit" form={action.formId} variant={destructive ? "danger" : "primary"} disabled={busy || blank}>
          {busy ? busyLabel : confirmLabel}
        </Button>
      ) : (
        <Button onClick={action.onConfirm} variant={destructive ? "danger" : "primary"} disabled={busy || blank}>
          {busy ? busyLabel : confirmLabel}
        </Button>
      )}
    </>
  );
}
