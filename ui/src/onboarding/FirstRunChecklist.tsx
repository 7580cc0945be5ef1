import { useState } from "react";
import { Link } from "react-router-dom";
import { readLocalText, writeLocalText } from "../lib/storage";
import Button from "../components/Button";
import { LINK_BUTTON_CLASSES } from "../components/linkButton";

export const ONBOARDING_DISMISSED_KEY = "quillmark:onboarding-dismissed:v1";

/** A small dismissible panel for the Workbench; once dismissed it never shows again in this web view. */
export default function FirstRunChecklist() {
  const [dismissed, setDismissed] = useState(() => readLocalText(ONBOARDING_DISMISSED_KEY) === "1");
  if (dismissed) return null;

  return (
    <section
      aria-labelledby="first-run-checklist-heading"
      className="flex flex-col gap-3 rounded-xl border border-blue-200 bg-blue-50 p-4 sm:flex-row sm:items-center sm:justify-between dark:border-blue-900 dark:bg-blue-950/30"
    >
      <div className="min-w-0">
        <h2 id="first-run-checklist-heading" className="text-sm font-semibold text-slate-900 dark:text-slate-100">
          First-run checklist
        </h2>
        <p className="mt-1 text-sm text-slate-600 dark:text-slate-300">
          Import source material, create a project, review memory proposals, then test a local model in Lab.
        </p>
      </div>
      <div className="flex shrink-0 flex-wrap gap-2">
        <Link to="/library" className={LINK_BUTTON_CLASSES}>
          Open Library
        </Link>
        <Link to="/settings" className={LINK_BUTTON_CLASSES}>
          Settings
        </Link>
        <Button
          variant="secondary"
          onClick={() => {
            writeLocalText(ONBOARDING_DISMISSED_KEY, "1");
            setDismissed(true);
          }}
        >
          Dismiss
        </Button>
      </div>
    </section>
  );
}
