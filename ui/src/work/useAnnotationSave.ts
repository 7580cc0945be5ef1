// The annotation dialog's save: saving while the call runs (the dialog cannot be dismissed then), and the
// failure's text, which stays until the next save or the next opening.
import { useState } from "react";
import { failureText } from "../lib/failureText";
import { createAnnotation } from "../lib/knowledgeCommands";
import type { Annotation } from "../types/knowledgeTypes";

export function useAnnotationSave() {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  /** Saves the annotation; `afterSave` runs with the saved record before saving ends. */
  const saveAnnotation = async (args: Parameters<typeof createAnnotation>[0], afterSave: (saved: Annotation) => void) => {
    setSaving(true);
    setError(null);
    try {
      afterSave(await createAnnotation(args));
    } catch (failure) {
      console.error("Failed to save annotation:", failure);
      setError(failureText(failure));
    } finally {
      setSaving(false);
    }
  };

  return { saving, error, setError, saveAnnotation };
}
