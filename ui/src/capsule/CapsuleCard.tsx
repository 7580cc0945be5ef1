import { useState } from "react";
import { Link } from "react-router-dom";
import { Database } from "lucide-react";
import Button from "../components/Button";
import { TextField } from "../components/fields";
import SetupCard from "../components/SetupCard";
import { focusMainContent } from "../lib/mainContent";
import PassphraseModal from "./PassphraseModal";
import { useCapsuleStore } from "./capsuleStore";
import { capsuleFileNameFromName, DEFAULT_CAPSULE_FILE_NAME, DEFAULT_CAPSULE_NAME } from "./capsuleFileName";
import { CREATE_PASSPHRASE_DESCRIPTION, NO_CAPSULE_DESCRIPTION, OPEN_PASSPHRASE_DESCRIPTION } from "./capsuleCopy";
import type { CapsuleMeta } from "./capsuleTypes";

export const FIRST_CAPSULE_DESCRIPTION = "Your first local memory capsule.";
export const FIRST_CAPSULE_COLOR = "#2563eb";

type PassphraseRequest = { kind: "create"; name: string; path: string } | { kind: "open"; capsule: CapsuleMeta };

/** First card of the first-run view: create the first capsule, or open a registered one. */
export default function CapsuleCard() {
  const store = useCapsuleStore();
  const { capsules, activeCapsuleId, loading } = store;
  const [name, setName] = useState(DEFAULT_CAPSULE_NAME);
  const [fileName, setFileName] = useState(DEFAULT_CAPSULE_FILE_NAME);
  const [request, setRequest] = useState<PassphraseRequest | null>(null);

  const activeCapsule = capsules.find((capsule) => capsule.id === activeCapsuleId);
  const description =
    capsules.length === 0
      ? NO_CAPSULE_DESCRIPTION
      : activeCapsule
        ? `${activeCapsule.name} is selected. Reopen it from Settings if a passphrase is required.`
        : "Select an existing capsule to open your local memory workspace.";

  const confirm = async (passphrase: string) => {
    if (!request) return;
    if (request.kind === "create") {
      await store.createCapsule(request.name, request.path, passphrase, FIRST_CAPSULE_DESCRIPTION, FIRST_CAPSULE_COLOR);
    } else {
      await store.setActiveCapsule(request.capsule.id, passphrase);
    }
    setRequest(null);
    // The first-run view, this card with it, has given way to the application: focus would otherwise fall back
    // to the top of the document.
    focusMainContent();
  };

  return (
    <SetupCard
      icon={Database}
      title={capsules.length > 0 ? "Capsule Ready" : "Create A Capsule"}
      description={description}
      done={activeCapsuleId !== null}
    >
      {capsules.length > 0 ? (
        <>
          <ul className="flex flex-col gap-2">
            {capsules.map((capsule) => (
              <li key={capsule.id}>
                <button
                  type="button"
                  onClick={() => setRequest({ kind: "open", capsule })}
                  className="flex w-full items-center justify-between gap-2 rounded-lg border border-slate-200 px-3 py-2 text-left text-sm hover:border-blue-400 hover:bg-blue-50 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500 dark:border-slate-700 dark:hover:border-blue-500 dark:hover:bg-blue-950/40"
                >
                  <span className="min-w-0 wrap-anywhere font-medium text-slate-900 dark:text-slate-100">{capsule.name}</span>
                  <span className="shrink-0 text-xs text-slate-500 dark:text-slate-400">
                    {capsule.id === activeCapsuleId ? "active" : "open"}
                  </span>
                </button>
              </li>
            ))}
          </ul>
          <Link to="/settings" className="text-sm font-medium text-blue-700 hover:underline dark:text-blue-400">
            Manage capsules in Settings
          </Link>
        </>
      ) : (
        <form
          className="flex flex-col gap-3"
          onSubmit={(event) => {
            event.preventDefault();
            if (loading || name.trim() === "" || fileName.trim() === "") return;
            setRequest({ kind: "create", name: name.trim(), path: fileName.trim() });
          }}
        >
          <TextField
            compact
            label="Capsule name"
            value={name}
            placeholder="Capsule name"
            onChange={(text) => {
              setName(text);
              setFileName(capsuleFileNameFromName(text));
            }}
          />
          <TextField
            compact
            label="Capsule file name"
            value={fileName}
            placeholder="capsule_file.db"
            onChange={setFileName}
          />
          <Button type="submit" disabled={loading || name.trim() === "" || fileName.trim() === ""}>
            Create Capsule
          </Button>
          <p className="text-xs text-slate-500 dark:text-slate-400">You will set a passphrase next. Keep it somewhere safe.</p>
        </form>
      )}

      <PassphraseModal
        isOpen={request !== null}
        title={request?.kind === "open" ? `Open ${request.capsule.name}` : "Create Capsule"}
        description={request?.kind === "open" ? OPEN_PASSPHRASE_DESCRIPTION : CREATE_PASSPHRASE_DESCRIPTION}
        confirmLabel={request?.kind === "open" ? "Open Capsule" : "Create Capsule"}
        busy={loading}
        confirmTwice={request?.kind === "create"}
        onClose={() => setRequest(null)}
        onConfirm={confirm}
      />
    </SetupCard>
  );
}
