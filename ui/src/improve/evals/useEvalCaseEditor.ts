// Adding, editing, duplicating and removing eval cases. Any edit of the cases drops a frozen suite, since the
// suite no longer matches them; removing a case removes its results with it.
import { useState } from "react";
import { freshEvalId, type EvalCase } from "../evalModel";
import type { EvalState } from "./useEvalState";

export const EMPTY_EDITOR = { title: "", category: "truth_love_wisdom", question: "", expected: "", tags: "" };
export type EvalEditorFields = typeof EMPTY_EDITOR;

const editorFields = (c: EvalCase): EvalEditorFields => ({
  title: c.title,
  category: c.category,
  question: c.question,
  expected: c.expected,
  tags: c.tags,
});

export function useEvalCaseEditor({
  state,
  selectedCaseId,
  selectCase,
}: {
  state: Pick<EvalState, "cases" | "setCases" | "setResults" | "clearSuiteForEdit">;
  selectedCaseId: string | null;
  selectCase: (id: string | null) => void;
}) {
  const { cases, setCases, setResults, clearSuiteForEdit } = state;
  const [editor, setEditor] = useState<EvalEditorFields>(EMPTY_EDITOR);
  const [editingId, setEditingId] = useState<string | null>(null);
  const takenIds = () => cases.map((c) => c.id);

  const submit = () => {
    const fields = {
      title: editor.title.trim(),
      category: editor.category,
      question: editor.question.trim(),
      expected: editor.expected.trim(),
      tags: editor.tags.trim(),
    };
    clearSuiteForEdit();
    if (editingId !== null) {
      setCases((old) => old.map((c) => (c.id === editingId ? { ...c, ...fields } : c)));
      setEditingId(null);
    } else {
      const created: EvalCase = { id: freshEvalId(takenIds()), ...fields, created_at: new Date().toISOString() };
      setCases((old) => [created, ...old]);
      selectCase(created.id);
    }
    setEditor(EMPTY_EDITOR);
  };

  const startEdit = (target: EvalCase) => {
    setEditingId(target.id);
    setEditor(editorFields(target));
  };

  const cancelEdit = () => {
    setEditingId(null);
    setEditor(EMPTY_EDITOR);
  };

  const duplicate = (source: EvalCase) => {
    clearSuiteForEdit();
    const copy: EvalCase = { ...source, id: freshEvalId(takenIds()), title: `${source.title} Copy`, created_at: new Date().toISOString() };
    setCases((old) => [copy, ...old]);
    selectCase(copy.id);
    startEdit(copy);
  };

  const remove = (target: EvalCase) => {
    clearSuiteForEdit();
    const remaining = cases.filter((c) => c.id !== target.id);
    setCases(remaining);
    setResults((old) => old.filter((r) => r.case_id !== target.id));
    if (selectedCaseId === target.id) selectCase(remaining[0]?.id ?? null);
    if (editingId === target.id) cancelEdit();
  };

  return { editor, setEditor, editingId, submit, startEdit, cancelEdit, duplicate, remove };
}

export type EvalCaseEditor = ReturnType<typeof useEvalCaseEditor>;
