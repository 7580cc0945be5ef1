// "Add to Evidence Set": puts one message into an existing evidence set or into a new one.
import { useEffect, useId, useRef, useState } from "react";
import FormDialogFooter from "../components/FormDialogFooter";
import Modal from "../components/Modal";
import { TextAreaField, TextField } from "../components/fields";
import { addEvidenceItem, createEvidenceSet, listEvidenceSets } from "../lib/knowledgeCommands";
import type { Curation } from "../types/knowledgeTypes";

export interface AddToCurationModalProps {
  isOpen: boolean;
  onClose: () => void;
  messageId: number | null;
}

type Mode = "existing" | "new";

const SELECT_CLASSES =
  "w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-900 placeholder:text-slate-500 disabled:opacity-60 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100 dark:placeholder:text-slate-400";

function blankToNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}

export default function AddToCurationModal({ isOpen, onClose, messageId }: AddToCurationModalProps) {
  const selectId = useId();
  const [mode, setMode] = useState<Mode>("existing");
  const [sets, setSets] = useState<Curation[]>([]);
  const [chosenId, setChosenId] = useState<number | null>(null);
  const [loading, setLoading] = useState(false);
  // After a failed load the dialog does not claim that there are no sets.
  const [loadFailed, setLoadFailed] = useState(false);
  const [adding, setAdding] = useState(false);
  const [note, setNote] = useState("");
  const [newName, setNewName] = useState("");
  const [newDescription, setNewDescription] = useState("");
  const [error, setError] = useState<string | null>(null);
  // The set "New Set" made in this opening. When the add after it failed, trying again with the same name and
  // description adds to that set instead of making a second one.
  const createdSet = useRef<{ name: string; description: string | null; set: Curation } | null>(null);

  // Each opening starts clean and loads the sets afresh, the newest preselected.
  const [wasOpen, setWasOpen] = useState(false);
  if (isOpen !== wasOpen) {
    setWasOpen(isOpen);
    if (isOpen) {
      setNote("");
      setMode("existing");
      setNewName("");
      setNewDescription("");
      setError(null);
      setLoading(true);
      setLoadFailed(false);
      setSets([]);
      setChosenId(null);
    }
  }

  useEffect(() => {
    if (!isOpen) return;
    createdSet.current = null;
    let current = true;
    listEvidenceSets().then(
      (loaded) => {
        if (!current) return;
        setSets(loaded);
        setChosenId(loaded.length > 0 ? loaded[0].id : null);
        setLoading(false);
      },
      (failure: unknown) => {
        if (!current) return;
        console.error("Failed to load evidence sets:", failure);
        setError("Could not load evidence sets. Close this dialog and try again.");
        setLoadFailed(true);
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [isOpen]);

  const canAdd =
    !adding && messageId != null && (mode === "existing" ? chosenId != null : newName.trim() !== "");

  const add = async () => {
    if (!canAdd || messageId == null) return;
    setAdding(true);
    setError(null);
    if (mode === "existing" && chosenId != null) {
      try {
        await addEvidenceItem({ curationId: chosenId, groupId: null, sourceMessageId: messageId, note: blankToNull(note), sortOrder: null });
        onClose();
      } catch (failure) {
        console.error("Failed to add evidence item:", failure);
        setError("Could not add this message to the evidence set. Please try again.");
      } finally {
        setAdding(false);
      }
      return;
    }
    try {
      const name = newName.trim();
      const description = blankToNull(newDescription);
      const earlier = createdSet.current;
      let created: Curation;
      if (earlier && earlier.name === name && earlier.description === description) {
        created = earlier.set;
      } else {
        created = await createEvidenceSet(name, description);
        createdSet.current = { name, description, set: created };
        setSets((list) => [created, ...list]);
        setChosenId((chosen) => chosen ?? created.id);
      }
      await addEvidenceItem({ curationId: created.id, groupId: null, sourceMessageId: messageId, note: blankToNull(note), sortOrder: null });
      onClose();
    } catch (failure) {
      console.error("Failed to create evidence set or add item:", failure);
      setError("Could not create the evidence set or add this message. Please try again.");
    } finally {
      setAdding(false);
    }
  };

  const modeButton = (value: Mode, label: string) => (
    <button
      type="button"
      aria-pressed={mode === value}
      disabled={adding}
      onClick={() => setMode(value)}
      className={`flex-1 rounded-lg border px-3 py-1.5 text-sm font-medium disabled:opacity-50 ${
        mode === value
          ? "border-blue-600 bg-blue-50 text-blue-900 dark:border-blue-400 dark:bg-blue-950 dark:text-blue-100"
          : "border-slate-300 text-slate-800 hover:bg-slate-100 dark:border-slate-700 dark:text-slate-200 dark:hover:bg-slate-800"
      }`}
    >
      {label}
    </button>
  );

  return (
    <Modal
      isOpen={isOpen}
      onClose={() => {
        if (!adding) onClose();
      }}
      busy={adding}
      title="Add to Evidence Set"
      footer={
        <FormDialogFooter confirmLabel="Add" busyLabel="Adding..." busy={adding} blank={!canAdd} onConfirm={() => void add()} onCancel={onClose} />
      }
    >
      <div className="flex flex-col gap-3">
        <div className="flex gap-2">
          {modeButton("existing", "Existing Set")}
          {modeButton("new", "New Set")}
        </div>
        {mode === "existing" ? (
          <div className="flex flex-col gap-1">
            <label htmlFor={selectId} className="text-sm font-medium text-slate-700 dark:text-slate-200">
              Evidence Set
            </label>
            <select
              id={selectId}
              value={chosenId ?? ""}
              disabled={loading || adding}
              onChange={(event) => setChosenId(event.target.value === "" ? null : Number(event.target.value))}
              className={SELECT_CLASSES}
            >
              {loading ? <option value="">Loading…</option> : null}
              {!loading && !loadFailed && sets.length === 0 ? <option value="">No evidence sets yet</option> : null}
              {!loading
                ? sets.map((set) => (
                    <option key={set.id} value={set.id}>
                      {set.name}
                    </option>
                  ))
                : null}
            </select>
            {!loading && !loadFailed && sets.length === 0 ? (
              <p className="text-xs text-slate-600 dark:text-slate-400">
                No evidence sets exist yet. Switch to &quot;New Set&quot; to create one.
              </p>
            ) : null}
          </div>
        ) : (
          <>
            <TextField
              label="Evidence Set Name *"
              value={newName}
              placeholder="e.g., Training examples, Design evidence..."
              disabled={adding}
              onChange={setNewName}
            />
            <TextAreaField
              label="Description (optional)"
              rows={3}
              value={newDescription}
              placeholder="What evidence should this set collect?"
              disabled={adding}
              onChange={setNewDescription}
            />
          </>
        )}
        <TextAreaField
          label="Note (optional)"
          rows={4}
          value={note}
          placeholder="Optional note for this evidence item..."
          disabled={loading || adding}
          onChange={setNote}
        />
        {error ? (
          <p role="alert" className="text-sm text-red-600 dark:text-red-400">
            {error}
          </p>
        ) : null}
      </div>
    </Modal>
  );
}
