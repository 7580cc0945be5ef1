// The confirmation of the knowledge and library pages: a small dialog with a message and two buttons. Focus,
// Escape, the backdrop and stacking over another dialog are the shared dialog's; while the confirmed action
// runs, neither Escape, the backdrop nor Cancel closes it.
import type { ReactNode } from "react";
import Button from "./Button";
import Modal from "./Modal";

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  destructive?: boolean;
  confirmText?: string;
  cancelText?: string;
  busy?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  /** Extra content below the description (a text field, for instance). */
  children?: ReactNode;
}

export default function ConfirmDialog({
  open,
  title,
  description,
  destructive = false,
  confirmText = "Confirm",
  cancelText = "Cancel",
  busy = false,
  onConfirm,
  onCancel,
  children,
}: ConfirmDialogProps) {
  return (
    <Modal
      isOpen={open}
      onClose={onCancel}
      title={title}
      role="alertdialog"
      size="md"
      showCloseButton={false}
      busy={busy}
      footer={
        <>
          <Button variant="secondary" onClick={onCancel} disabled={busy}>
            {cancelText}
          </Button>
          <Button variant={destructive ? "danger" : "primary"} onClick={onConfirm} disabled={busy}>
            {confirmText}
          </Button>
        </>
      }
    >
      {description ? <div className="text-sm text-slate-600 dark:text-slate-300">{description}</div> : null}
      {children ? <div className={description ? "mt-3" : undefined}>{children}</div> : null}
    </Modal>
  );
}
