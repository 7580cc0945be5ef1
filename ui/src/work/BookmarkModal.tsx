// "Save Memory Fragment": a titled bookmark of one message with an optional note and tags.
import { useState } from "react";
import Button from "../components/Button";
import Modal from "../components/Modal";

export interface BookmarkFields {
  title: string;
  note: string;
  tags: string;
}

export interface BookmarkModalProps {
  isOpen: boolean;
  defaultTitle: string;
  onClose: () => void;
  onSave: (fields: BookmarkFields) => Promise<unknown>;
}

/** The offered title: the message content, cut to 60 characters and marked when longer. */
export function bookmarkDefaultTitle(content: string): string {
  return content.length > 60 ? `${content.slice(0, 60)}...` : content;
}

const FIELD =
  "w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-900 placeholder:text-slate-500 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100";

export default function BookmarkModal({ isOpen, defaultTitle, onClose, onSave }: BookmarkModalProps) {
  const [title, setTitle] = useState(defaultTitle);
  const [note, setNote] = useState("");
  const [tags, setTags] = useState("");
  const [saving, setSaving] = useState(false);

  // Each opening starts from the page's default title.
  const [openedWith, setOpenedWith] = useState<string | null>(null);
  const openKey = isOpen ? defaultTitle : null;
  if (openKey !== openedWith) {
    setOpenedWith(openKey);
    if (openKey != null) setTitle(openKey);
  }

  function reset() {
    setTitle(defaultTitle);
    setNote("");
    setTags("");
  }

  async function save() {
    setSaving(true);
    try {
      await onSave({ title, note, tags });
      reset();
      onClose();
    } catch (failure) {
      console.error("Failed to save bookmark:", failure);
    } finally {
      setSaving(false);
    }
  }

  return (
    <Modal
      isOpen={isOpen}
      onClose={() => {
        if (saving) return;
        reset();
        onClose();
      }}
      title="Save Memory Fragment"
      busy={saving}
      footer={
        <>
          <Button
            variant="secondary"
            disabled={saving}
            onClick={() => {
              reset();
              onClose();
            }}
          >
            Cancel
          </Button>
          <Button disabled={saving || title.trim() === ""} onClick={() => void save()}>
            {saving ? "Saving..." : "Save"}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <label className="flex flex-col gap-1 text-sm font-medium text-slate-700 dark:text-slate-200">
          Title
          <input data-autofocus="true" className={FIELD} placeholder="Enter a title..." value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1 text-sm font-medium text-slate-700 dark:text-slate-200">
          Note (optional)
          <textarea className={`${FIELD} h-20`} placeholder="Add any additional notes..." value={note} onChange={(e) => setNote(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1 text-sm font-medium text-slate-700 dark:text-slate-200">
          Tags (optional)
          <input className={FIELD} placeholder="comma, separated, tags" value={tags} onChange={(e) => setTags(e.target.value)} />
        </label>
      </div>
    </Modal>
  );
}
