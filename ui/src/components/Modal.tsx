import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode, type MouseEvent } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";

export type ModalSize = "sm" | "md" | "lg" | "xl" | "2xl";

export interface ModalProps {
  isOpen: boolean;
  onClose: () => void;
  title: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  size?: ModalSize;
  showCloseButton?: boolean;
  closeOnOverlayClick?: boolean;
  closeOnEscape?: boolean;
  /**
   * The dialog's action is running: Escape, the close button and the backdrop leave it open, and the dialog
   * says it is busy, so a running action never goes on unseen.
   */
  busy?: boolean;
  /** "alertdialog" for a confirmation that interrupts the work under it. */
  role?: "dialog" | "alertdialog";
}

const SIZE_CLASSES: Record<ModalSize, string> = {
  sm: "max-w-sm",
  md: "max-w-md",
  lg: "max-w-lg",
  xl: "max-w-xl",
  "2xl": "max-w-5xl",
};

const FOCUSABLE_SELECTOR = [
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "a[href]",
  "area[href]",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

function focusableWithin(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR));
}

// Dialogs can open over dialogs (a confirmation over a form); only the topmost answers keys.
const openDialogs: symbol[] = [];

export default function Modal({
  isOpen,
  onClose,
  title,
  children,
  footer,
  size = "md",
  showCloseButton = true,
  closeOnOverlayClick = true,
  closeOnEscape = true,
  busy = false,
  role = "dialog",
}: ModalProps) {
  const titleId = useId();
  const dialogRef = useRef<HTMLDivElement>(null);
  const backdropRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  const closeOnEscapeRef = useRef(closeOnEscape && !busy);
  // Synced as the frame commits, so a key pressed right after a busy action ends already sees it ended.
  useLayoutEffect(() => {
    onCloseRef.current = onClose;
    closeOnEscapeRef.current = closeOnEscape && !busy;
  });

  // The opener is remembered while rendering the opening frame, before any field inside can take focus.
  const [opened, setOpened] = useState<{ isOpen: boolean; opener: HTMLElement | null }>({ isOpen: false, opener: null });
  if (opened.isOpen !== isOpen) {
    const active = document.activeElement;
    setOpened({ isOpen, opener: isOpen && active instanceof HTMLElement ? active : null });
  }
  const opener = opened.opener;

  useEffect(() => {
    if (!isOpen) return;
    const token = Symbol("dialog");
    openDialogs.push(token);

    const dialog = dialogRef.current;
    if (dialog) {
      // The one way a dialog names its first focus: `data-autofocus` on the control (TextField's `autoFocus`
      // sets it). React's own autoFocus would run before this and be overridden.
      const preferred = dialog.querySelector<HTMLElement>('[data-autofocus="true"]');
      (preferred ?? focusableWithin(dialog)[0] ?? dialog).focus();
      // A prefilled name ("New Project", a rename) is selected, so typing replaces it rather than adding to it.
      if (preferred instanceof HTMLInputElement && preferred.type === "text") preferred.select();
    }

    const body = document.body;
    const formerOverflow = body.style.overflow;
    body.style.overflow = "hidden";
    // Everything beside the dialog (the page, a dialog under this one) takes no focus, no clicks and is hidden
    // from screen readers while it is open.
    const backdrop = backdropRef.current;
    const madeInert = Array.from(body.children).filter(
      (element): element is HTMLElement => element instanceof HTMLElement && element !== backdrop && !element.inert,
    );
    for (const element of madeInert) element.inert = true;

    const onKeyDown = (event: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== token) return;
      if (event.key === "Escape") {
        if (closeOnEscapeRef.current) {
          event.preventDefault();
          onCloseRef.current();
        }
        return;
      }
      if (event.key !== "Tab") return;
      const current = dialogRef.current;
      if (!current) return;
      const focusable = focusableWithin(current);
      if (focusable.length === 0) {
        event.preventDefault();
        current.focus();
        return;
      }
      const first = focusable[0];
      const last = focusable[focusable.length - 1];
      const active = document.activeElement;
      const inside = active instanceof Node && current.contains(active);
      if (event.shiftKey) {
        if (active === first || !inside || active === current) {
          event.preventDefault();
          last.focus();
        }
      } else if (active === last || !inside) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKeyDown);

    return () => {
      document.removeEventListener("keydown", onKeyDown);
      const index = openDialogs.indexOf(token);
      if (index >= 0) openDialogs.splice(index, 1);
      body.style.overflow = formerOverflow;
      for (const element of madeInert) element.inert = false;
      if (opener && opener.isConnected) opener.focus();
    };
  }, [isOpen, opener]);

  if (!isOpen) return null;

  const onBackdropClick = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget && closeOnOverlayClick && !busy) onClose();
  };

  return createPortal(
    <div
      ref={backdropRef}
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 px-4 backdrop-blur-[8px] motion-safe:animate-fade-in"
      onClick={onBackdropClick}
      data-testid="modal-backdrop"
    >
      <div
        ref={dialogRef}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-busy={busy || undefined}
        tabIndex={-1}
        className={`flex max-h-[calc(100vh-2rem)] w-full ${SIZE_CLASSES[size] ?? SIZE_CLASSES.md} flex-col overflow-hidden rounded-xl border border-slate-200 bg-white text-slate-900 shadow-2xl outline-none motion-safe:animate-fade-in dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100`}
      >
        <div className="flex items-center justify-between gap-3 border-b border-slate-200 px-5 py-3 dark:border-slate-700">
          <h2 id={titleId} className="min-w-0 text-base font-semibold">
            {title}
          </h2>
          {showCloseButton ? (
            <button
              type="button"
              aria-label="Close modal"
              title="Close modal"
              disabled={busy}
              onClick={onClose}
              className="rounded-md p-1 text-slate-500 hover:bg-slate-100 hover:text-slate-800 disabled:cursor-not-allowed disabled:opacity-40 dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-slate-100"
            >
              <X aria-hidden="true" className="h-5 w-5" />
            </button>
          ) : null}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">{children}</div>
        {footer ? (
          <div className="flex flex-wrap items-center justify-end gap-2 border-t border-slate-200 px-5 py-3 dark:border-slate-700">
            {footer}
          </div>
        ) : null}
      </div>
    </div>,
    document.body,
  );
}
