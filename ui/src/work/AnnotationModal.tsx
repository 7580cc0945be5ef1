// "Add Annotation": the dialog through which every page annotates a message, thread, project, evidence set or
// evidence item. A failed save keeps the dialog open with what was typed and says why.
import { useId, useState, type FormEvent } from "react";
import FormDialogFooter from "../components/FormDialogFooter";
import Modal from "../components/Modal";
import { TextAreaField, TextField } from "../components/fields";
import { dialogTargetLabel } from "../lib/knowledgeLabels";
import type { Annotation } from "../types/knowledgeTypes";
import { useAnnotationSave } from "./useAnnotationSave";

export interface AnnotationDraft {
  targetType: string;
  targetId: number;
  defaultTitle?: string;
  kind?: string;
}

export interface AnnotationModalProps {
  isOpen: boolean;
  onClose: () => void;
  draft: AnnotationDraft | null;
  onSaved?: (annotation: Annotation) => void;
}

/** A typed optional text is sent as typed when it holds more than blanks, otherwise as null. */
export function optionalText(text: string): string | null {
  return text.trim() === "" ? null : text;
}

export default function AnnotationModal({ isOpen, onClose, draft, onSaved }: AnnotationModalProps) {
  const formId = useId();
  const [title, setTitle] = useState("");
  const [note, setNote] = useState("");
  const [tags, setTags] = useState("");
  const { saving, error, setError, saveAnnotation } = useAnnotationSave();

  // Each opening, and each new draft while open, starts from the draft's title with empty note and tags.
  const [openedFor, setOpenedFor] = useState<AnnotationDraft | null | undefined>(undefined);
  const opening = isOpen ? draft : undefined;
  if (opening !== openedFor) {
    setOpenedFor(opening);
    if (isOpen) {
      setTitle(draft?.defaultTitle ?? "");
      setNote("");
      setTags("");
      setError(null);
    }
  }

  const clear = () => {
    setTitle("");
    setNote("");
    setTags("");
    setError(null);
  };

  const cancel = () => {
    if (saving) return;
    clear();
    onClose();
  };

  const save = async (event?: FormEvent) => {
    event?.preventDefault();
    if (!draft || title.trim() === "" || saving) return;
    await saveAnnotation(
      {
        targetType: draft.targetType,
        targetId: draft.targetId,
        title: title.trim(),
        note: optionalText(note),
        tags: optionalText(tags),
        kind: draft.kind ?? "annotation",
      },
      (saved) => {
        onSaved?.(saved);
        clear();
        onClose();
      },
    );
  };

  return (
    <Modal
      isOpen={isOpen}
      onClose={cancel}
      title={`Add Annotation • ${dialogTargetLabel(draft?.targetType)}`}
      footer={
        <FormDialogFooter formId={formId} confirmLabel="Save" busyLabel="Saving..." busy={saving} blank={title.trim() === ""} onCancel={cancel} />
      }
    >
      <form id={formId} onSubmit={(event) => void save(event)} className="flex flex-col gap-3">
        <TextField label="Title" value={title} placeholder="Enter a title..." autoFocus onChange={setTitle} />
        <TextAreaField label="Note (optional)" rows={4} value={note} placeholder="Add any additional notes..." onChange={setNote} />
        <TextField label="Tags (optional)" value={tags} placeholder="comma, separated, tags" onChange={setTags} />
        {error ? (
          <p role="alert" className="text-sm text-red-600 dark:text-red-400">
            {error}
          </p>
        ) : null}
      </form>
    </Modal>
  );
}
