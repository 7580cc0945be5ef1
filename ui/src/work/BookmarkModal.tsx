// "Save Memory Fragment": a titled bookmark of one message with an optional note and tags.
import { useState } from "react";
import FormDialogFooter from "../components/FormDialogFooter";
import Modal from "../components/Modal";
import StatusBanner from "../components/StatusBanner";
import { TextAreaField, TextField } from "../components/fields";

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

export const FRAGMENT_SAVE_FAILED = "Failed to save memory fragment.";

/** The offered title: the message content, cut to 60 characters and marked when longer. */
export function bookmarkDefaultTitle(content: string): string {
  return content.length > 60 ? `${content.slice(0, 60)}...` : content;
}

export default function BookmarkModal({ isOpen, defaultTitle, onClose, onSave }: BookmarkModalProps) {
  const [title, setTitle] = useState(defaultTitle);
  const [note, setNote] = useState("");
  const [tags, setTags] = useState("");
  const [saving, setSaving] = useState(false);
  // The page's error box sits under the overlay: the dialog says it too, since it stays open.
  const [failed, setFailed] = useState(false);

  // Each opening starts from the page's default title.
  const [openedWith, setOpenedWith] = useState<string | null>(null);
  const openKey = isOpen ? defaultTitle : null;
  if (openKey !== openedWith) {
    setOpenedWith(openKey);
    if (openKey != null) setTitle(openKey);
    setFailed(false);
  }

  function reset() {
    setTitle(defaultTitle);
    setNote("");
    setTags("");
    setFailed(false);
  }

  async function save() {
    setSaving(true);
    setFailed(false);
    try {
      await onSave({ title, note, tags });
      reset();
      onClose();
    } catch (failure) {
      console.error("Failed to save bookmark:", failure);
      setFailed(true);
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
        <FormDialogFooter
          confirmLabel="Save"
          busyLabel="Saving..."
          busy={saving}
          blank={title.trim() === ""}
          onConfirm={() => void save()}
          onCancel={() => {
            reset();
            onClose();
          }}
        />
      }
    >
      <div className="flex flex-col gap-3">
        {failed ? <StatusBanner tone="error">{FRAGMENT_SAVE_FAILED}</StatusBanner> : null}
        <TextField label="Title" value={title} placeholder="Enter a title..." autoFocus onChange={setTitle} />
        <TextAreaField label="Note (optional)" value={note} placeholder="Add any additional notes..." sizeClassName="h-20" onChange={setNote} />
        <TextField label="Tags (optional)" value={tags} placeholder="comma, separated, tags" onChange={setTags} />
      </div>
    </Modal>
  );
}
