// One message of a thread (or of a Lab chat): its role and time, its content as safe Markdown, an optional run
// provenance line and a menu of the actions its host offers.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { TextArea } from "../components/fields";
import MarkdownContent from "../components/MarkdownContent";
import FormDialogFooter from "../components/FormDialogFooter";
import Modal from "../components/Modal";
import AnnotationModal, { type AnnotationDraft } from "./AnnotationModal";
import ContextPackDisclosure, { splitLeadingPack } from "./ContextPackDisclosure";
import { useNearView } from "../hooks/useNearView";

export interface MessageProvenance {
  run_id: number;
  model?: string | null;
  provider?: string | null;
  mode?: string | null;
  status?: string | null;
  duration_ms?: number | null;
  source_count?: number | null;
  context_source_count?: number | null;
  saved_memory_count?: number | null;
  context_token_estimate?: number | null;
  prompt_chars?: number | null;
  error_text?: string | null;
}

export interface MessageBubbleProps {
  id: number;
  role: string;
  content: string;
  timestamp: string;
  onBookmark?: () => void;
  onAddToCuration?: () => void;
  isHighlighted?: boolean;
  isEditable?: boolean;
  onEdit?: (id: number, content: string) => Promise<unknown> | unknown;
  onDelete?: (id: number) => Promise<unknown> | unknown;
  isLibrary?: boolean;
  provenance?: MessageProvenance | null;
  onOpenRun?: (runId: number) => void;
  onRegenerate?: (id: number) => void;
  onCreateProposal?: (id: number) => void;
  onSaveAsMemory?: (id: number) => void;
  onUseAsContext?: (id: number) => void;
  /** A test id for the bubble's root (the Lab marks its conversation's bubbles). */
  testId?: string;
}

interface MenuEntry {
  label: string;
  run: () => void;
  danger?: boolean;
}

export function isUserRole(role: string): boolean {
  return role.toLowerCase() === "user";
}

/** The note title offered for a message: its first 80 characters, or its number when it is empty. */
export function messageNoteTitle(id: number, content: string): string {
  const trimmed = content.trim();
  return trimmed ? trimmed.slice(0, 80) : `Message #${id}`;
}

function localTime(timestamp: string): string {
  const when = new Date(timestamp);
  return Number.isNaN(when.getTime()) ? timestamp : when.toLocaleString();
}

function orDash(value: unknown): string {
  return value == null || value === "" ? "-" : String(value);
}

function ProvenanceLine({ provenance, onOpenRun }: { provenance: MessageProvenance; onOpenRun?: (runId: number) => void }) {
  const [open, setOpen] = useState(false);
  const target = provenance.model || provenance.provider || provenance.mode || "";
  const sources = provenance.source_count ? provenance.source_count : (provenance.context_source_count ?? 0);
  return (
    <div className="mt-2 border-t border-slate-200 pt-2 text-xs text-slate-500 dark:border-slate-700 dark:text-slate-400">
      <div className="flex items-center gap-2" data-testid="answer-provenance">
        <span>
          Run #{provenance.run_id} · {target}
        </span>
        <button type="button" className="underline" onClick={() => setOpen((value) => !value)}>
          {open ? "Hide" : "Provenance"}
        </button>
      </div>
      {open ? (
        <dl className="mt-1 grid grid-cols-[auto_1fr] gap-x-2">
          <dt>provider:</dt>
          <dd>{orDash(provenance.provider)}</dd>
          <dt>model:</dt>
          <dd>{orDash(provenance.model)}</dd>
          <dt>status:</dt>
          <dd>{provenance.status ?? ""}</dd>
          <dt>duration:</dt>
          <dd>{provenance.duration_ms == null ? "-" : `${provenance.duration_ms}ms`}</dd>
          <dt>sources:</dt>
          <dd>{sources}</dd>
          <dt>memory:</dt>
          <dd>{provenance.saved_memory_count ?? 0}</dd>
          <dt>context tokens:</dt>
          <dd>{orDash(provenance.context_token_estimate)}</dd>
          <dt>prompt chars:</dt>
          <dd>{orDash(provenance.prompt_chars)}</dd>
          {provenance.error_text ? <dd className="col-span-2 text-red-600 dark:text-red-400">{provenance.error_text}</dd> : null}
          {onOpenRun ? (
            <dd className="col-span-2">
              <button type="button" className="underline" onClick={() => onOpenRun(provenance.run_id)}>
                Open Run
              </button>
            </dd>
          ) : null}
        </dl>
      ) : null}
    </div>
  );
}

function MessageBubble({
  id,
  role,
  content,
  timestamp,
  onBookmark,
  onAddToCuration,
  isHighlighted = false,
  isEditable = false,
  onEdit,
  onDelete,
  isLibrary = false,
  provenance = null,
  onOpenRun,
  onRegenerate,
  onCreateProposal,
  onSaveAsMemory,
  onUseAsContext,
  testId,
}: MessageBubbleProps) {
  const isUser = isUserRole(role);
  // A pack at the head of the message is shown apart from the text; Copy Content still copies what is stored.
  const leadingPack = useMemo(() => splitLeadingPack(content), [content]);
  const shownContent = leadingPack?.text ?? content;
  // Markdown is parsed only once the bubble comes near the view; until then the content stands as plain
  // text, so a thread of thousands of messages shows at once.
  const [contentRef, near] = useNearView<HTMLDivElement>("600px");
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const [note, setNote] = useState<AnnotationDraft | null>(null);
  const [editing, setEditing] = useState(false);
  const [editText, setEditText] = useState(content);
  const [saving, setSaving] = useState(false);
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    if (!menuOpen) return;
    const closeOutside = (event: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", closeOutside);
    return () => document.removeEventListener("mousedown", closeOutside);
  }, [menuOpen]);

  const entries: MenuEntry[] = [];
  if (onAddToCuration) entries.push({ label: "Add Evidence", run: onAddToCuration });
  if (onBookmark) entries.push({ label: "Save Fragment", run: onBookmark });
  entries.push({
    label: "Add Note",
    run: () => setNote({ targetType: "message", targetId: id, defaultTitle: messageNoteTitle(id, content), kind: "annotation" }),
  });
  entries.push({ label: "Copy Content", run: () => void navigator.clipboard?.writeText(content).catch(() => undefined) });
  if (onUseAsContext) entries.push({ label: "Use as Context", run: () => onUseAsContext(id) });
  if (onRegenerate) entries.push({ label: "Regenerate", run: () => onRegenerate(id) });
  if (onCreateProposal && !isUser) entries.push({ label: "Create Proposal", run: () => onCreateProposal(id) });
  if (onSaveAsMemory) entries.push({ label: "Save as Memory", run: () => onSaveAsMemory(id) });
  if (isEditable) {
    entries.push({
      label: "Edit",
      run: () => {
        setEditText(content);
        setFailure(null);
        setEditing(true);
      },
    });
    entries.push({
      label: "Delete",
      danger: true,
      run: () => {
        setFailure(null);
        setConfirmingDelete(true);
      },
    });
  }
  const showMenu =
    isEditable || isLibrary || Boolean(onRegenerate || onSaveAsMemory || onUseAsContext) || Boolean(onCreateProposal && !isUser);

  async function saveEdit() {
    setSaving(true);
    setFailure(null);
    try {
      await onEdit?.(id, editText);
      setEditing(false);
    } catch {
      setFailure("Could not save the message edit. Please try again.");
    } finally {
      setSaving(false);
    }
  }

  async function confirmDelete() {
    setDeleting(true);
    setFailure(null);
    try {
      await onDelete?.(id);
      setConfirmingDelete(false);
    } catch {
      setFailure("Could not delete the message. Please try again.");
    } finally {
      setDeleting(false);
    }
  }

  return (
    <div
      id={`message-${id}`}
      // The message a link opened takes focus, so reading goes on from it.
      tabIndex={isHighlighted ? -1 : undefined}
      className={`flex ${isUser ? "justify-end" : "justify-start"} outline-none`}
      data-role={role}
      data-testid={testId}
      data-message-id={id}
    >
      <div
        className={[
          "min-w-0 max-w-[85%] rounded-2xl border px-4 py-3 text-sm",
          isUser
            ? "border-blue-200 bg-blue-50 text-slate-900 dark:border-blue-900 dark:bg-blue-950/60 dark:text-slate-100"
            : "border-slate-200 bg-white text-slate-900 dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100",
          isHighlighted ? "ring-2 ring-amber-400" : "",
        ].join(" ")}
      >
        <div className="mb-1 flex items-center gap-2 text-xs text-slate-600 dark:text-slate-400">
          <span className="font-semibold uppercase tracking-wide">{role}</span>
          <span>{localTime(timestamp)}</span>
          {showMenu ? (
            <div className="relative ml-auto" ref={menuRef}>
              <button
                type="button"
                title="More options"
                aria-label={`More options for message ${id}`}
                aria-haspopup="menu"
                aria-expanded={menuOpen}
                className="rounded px-1.5 text-base leading-none hover:bg-slate-100 dark:hover:bg-slate-800"
                onClick={() => setMenuOpen((value) => !value)}
              >
                ⋯
              </button>
              {menuOpen ? (
                <div
                  role="menu"
                  className="absolute right-0 z-20 mt-1 w-44 rounded-lg border border-slate-200 bg-white py-1 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900"
                >
                  {entries.map((entry) => (
                    <button
                      key={entry.label}
                      type="button"
                      role="menuitem"
                      className={`block w-full px-3 py-1.5 text-left hover:bg-slate-100 dark:hover:bg-slate-800 ${entry.danger ? "text-red-600 dark:text-red-400" : "text-slate-800 dark:text-slate-100"}`}
                      onClick={() => {
                        setMenuOpen(false);
                        entry.run();
                      }}
                    >
                      {entry.label}
                    </button>
                  ))}
                </div>
              ) : null}
            </div>
          ) : null}
        </div>
        {leadingPack ? <ContextPackDisclosure pack={leadingPack} /> : null}
        {/* Off-screen content is neither laid out nor painted; the menu above stays outside this box. */}
        <div ref={contentRef} className="[contain-intrinsic-size:auto_3rem] [content-visibility:auto]">
          {near ? (
            <MarkdownContent content={shownContent} className="message-markdown" />
          ) : (
            <div className="whitespace-pre-wrap break-words">{shownContent}</div>
          )}
        </div>
        {!isUser && provenance ? <ProvenanceLine provenance={provenance} onOpenRun={onOpenRun} /> : null}
        {failure && !editing && !confirmingDelete ? (
          <p role="alert" className="mt-2 text-xs text-red-600 dark:text-red-400">
            {failure}
          </p>
        ) : null}
      </div>

      {/* Dialogs exist only while open: a long thread then carries no closed dialog per message. */}
      {note ? <AnnotationModal isOpen draft={note} onClose={() => setNote(null)} /> : null}

      {editing ? (
      <Modal
        isOpen={editing}
        onClose={() => setEditing(false)}
        busy={saving}
        title="Edit Message"
        size="lg"
        footer={
          <FormDialogFooter
            confirmLabel="Save Changes"
            busyLabel="Saving..."
            busy={saving}
            blank={editText.trim() === ""}
            onConfirm={() => void saveEdit()}
            onCancel={() => {
              setEditText(content);
              setEditing(false);
            }}
          />
        }
      >
        <TextArea
          ariaLabel="Message content"
          sizeClassName="h-48"
          placeholder="Enter message content..."
          value={editText}
          onChange={setEditText}
        />
        {failure ? (
          <p role="alert" className="mt-2 text-sm text-red-600 dark:text-red-400">
            {failure}
          </p>
        ) : null}
      </Modal>
      ) : null}

      {confirmingDelete ? (
      <Modal
        isOpen={confirmingDelete}
        onClose={() => setConfirmingDelete(false)}
        busy={deleting}
        title="Delete Message"
        size="sm"
        footer={
          <FormDialogFooter
            destructive
            confirmLabel="Delete"
            busyLabel="Deleting..."
            busy={deleting}
            blank={false}
            onConfirm={() => void confirmDelete()}
            onCancel={() => setConfirmingDelete(false)}
          />
        }
      >
        <p className="text-sm text-slate-700 dark:text-slate-200">
          Are you sure you want to delete this message? This action cannot be undone.
        </p>
        {failure ? (
          <p role="alert" className="mt-2 text-sm text-red-600 dark:text-red-400">
            {failure}
          </p>
        ) : null}
      </Modal>
      ) : null}
    </div>
  );
}

export default memo(MessageBubble);
