import { useState } from "react";
import { Database, LockOpen, Pencil, Plus, Trash2 } from "lucide-react";
import Button from "../components/Button";
import FormDialogFooter from "../components/FormDialogFooter";
import { CheckboxField, TextField } from "../components/fields";
import Modal from "../components/Modal";
import TextInputModal from "../components/TextInputModal";
import PassphraseModal from "./PassphraseModal";
import { useCapsuleStore } from "./capsuleStore";
import { lastOpenedText, runtimeStatusLine } from "./capsuleText";
import type { CapsuleMeta } from "./capsuleTypes";
import {
  CAPSULES_INTRO,
  CREATE_PASSPHRASE_DESCRIPTION,
  LOGICAL_PATH_NOTE,
  OPEN_PASSPHRASE_DESCRIPTION,
} from "./capsuleCopy";

type PassphraseRequest =
  | { kind: "create"; name: string; path: string }
  | { kind: "open"; capsule: CapsuleMeta };

/** Body of the Settings page's "Capsules" tab: list, create, unlock, rename and remove capsules. */
export default function CapsuleSettingsPanel() {
  const store = useCapsuleStore();
  const { capsules, activeCapsuleId, runtimeStatus, loading, error } = store;

  const [newName, setNewName] = useState("");
  const [newPath, setNewPath] = useState("");
  const [passphraseRequest, setPassphraseRequest] = useState<PassphraseRequest | null>(null);
  const [renaming, setRenaming] = useState<CapsuleMeta | null>(null);
  const [removing, setRemoving] = useState<CapsuleMeta | null>(null);
  const [deleteFile, setDeleteFile] = useState(false);

  const canCreate = newName !== "" && newPath !== "" && !loading;

  const confirmPassphrase = async (passphrase: string) => {
    if (!passphraseRequest) return;
    if (passphraseRequest.kind === "create") {
      await store.createCapsule(passphraseRequest.name, passphraseRequest.path, passphrase);
      setNewName("");
      setNewPath("");
    } else {
      await store.setActiveCapsule(passphraseRequest.capsule.id, passphrase);
    }
    setPassphraseRequest(null);
  };

  const openRemoveDialog = (capsule: CapsuleMeta) => {
    setDeleteFile(false);
    setRemoving(capsule);
  };

  const closeRemoveDialog = () => {
    setRemoving(null);
    setDeleteFile(false);
  };

  const confirmRemove = async () => {
    if (!removing) return;
    try {
      await store.deleteCapsule(removing.id, deleteFile);
      closeRemoveDialog();
    } catch {
      // Shown in the alert line through the store's error.
    }
  };

  return (
    <section aria-labelledby="capsule-manager-heading" className="@container flex flex-col gap-4">
      <div>
        <h2 id="capsule-manager-heading" className="flex items-center gap-2 text-base font-semibold text-slate-900 dark:text-slate-100">
          <Database aria-hidden="true" className="h-4 w-4 text-blue-600 dark:text-blue-400" />
          Capsules
        </h2>
        <p className="mt-1 text-sm text-slate-600 dark:text-slate-400">{CAPSULES_INTRO}</p>
        <p className="mt-2 text-sm font-medium text-slate-700 dark:text-slate-300">{runtimeStatusLine(runtimeStatus)}</p>
      </div>

      <form
        className="rounded-xl border border-slate-200 bg-white p-4 dark:border-slate-800 dark:bg-slate-900"
        onSubmit={(event) => {
          event.preventDefault();
          if (!canCreate) return;
          setPassphraseRequest({ kind: "create", name: newName.trim(), path: newPath.trim() });
        }}
      >
        <div className="grid gap-3 @2xl:grid-cols-[1fr_1fr_auto] @2xl:items-end">
          <TextField
            label="Capsule name"
            value={newName}
            placeholder="Capsule name (e.g., Research)"
            onChange={setNewName}
          />
          <TextField
            label="Capsule logical filename"
            value={newPath}
            placeholder="Logical path (e.g., research_capsule.db)"
            onChange={setNewPath}
          />
          <Button type="submit" disabled={!canCreate}>
            <Plus aria-hidden="true" className="h-4 w-4" />
            Create capsule
          </Button>
        </div>
        <p className="mt-2 text-xs text-slate-500 dark:text-slate-400">{LOGICAL_PATH_NOTE}</p>
      </form>

      {error ? (
        <p role="alert" className="rounded-lg border border-red-300 bg-red-50 px-3 py-2 text-sm text-red-700 dark:border-red-800 dark:bg-red-950/40 dark:text-red-300">
          {error}
        </p>
      ) : null}

      {capsules.length === 0 ? (
        <p className="rounded-xl border border-dashed border-slate-300 p-4 text-sm text-slate-500 dark:border-slate-700 dark:text-slate-400">
          No capsules yet. Create one above to get started.
        </p>
      ) : (
        <ul aria-label="Registered capsules" className="flex flex-col gap-2">
          {capsules.map((capsule) => {
            const unlocked = capsule.id === activeCapsuleId;
            return (
              <li
                key={capsule.id}
                aria-label={capsule.name}
                className="flex flex-col gap-3 rounded-xl border border-slate-200 bg-white p-3 @xl:flex-row @xl:items-center @xl:justify-between dark:border-slate-800 dark:bg-slate-900"
              >
                <div className="min-w-0">
                  <div className="flex flex-wrap items-center gap-2">
                    <span className="min-w-0 font-medium wrap-anywhere text-slate-900 dark:text-slate-100">{capsule.name}</span>
                    {unlocked ? (
                      <span className="rounded-full bg-green-100 px-2 py-0.5 text-xs font-medium text-green-800 dark:bg-green-900/50 dark:text-green-200">
                        Unlocked
                      </span>
                    ) : null}
                  </div>
                  <p className="text-xs text-slate-500 dark:text-slate-400">
                    logical path: <span className="break-all">{capsule.path}</span>
                  </p>
                  <p className="text-xs text-slate-500 dark:text-slate-400">Last opened: {lastOpenedText(capsule.last_opened_at)}</p>
                </div>
                <div className="flex shrink-0 flex-wrap gap-2">
                  <Button
                    variant="secondary"
                    disabled={loading}
                    onClick={() => setPassphraseRequest({ kind: "open", capsule })}
                  >
                    <LockOpen aria-hidden="true" className="h-4 w-4" />
                    {unlocked ? "Reopen" : "Unlock"}
                  </Button>
                  <Button variant="secondary" disabled={loading} onClick={() => setRenaming(capsule)}>
                    <Pencil aria-hidden="true" className="h-4 w-4" />
                    Rename
                  </Button>
                  <Button
                    variant="danger"
                    disabled={loading || unlocked}
                    title={unlocked ? "Unlock another capsule before removing this one" : "Remove capsule"}
                    onClick={() => openRemoveDialog(capsule)}
                  >
                    <Trash2 aria-hidden="true" className="h-4 w-4" />
                    Delete
                  </Button>
                </div>
              </li>
            );
          })}
        </ul>
      )}

      <PassphraseModal
        isOpen={passphraseRequest !== null}
        title={passphraseRequest?.kind === "open" ? `Open ${passphraseRequest.capsule.name}` : "Create Capsule"}
        description={passphraseRequest?.kind === "open" ? OPEN_PASSPHRASE_DESCRIPTION : CREATE_PASSPHRASE_DESCRIPTION}
        confirmLabel={passphraseRequest?.kind === "open" ? "Open Capsule" : "Create Capsule"}
        busy={loading}
        confirmTwice={passphraseRequest?.kind === "create"}
        onClose={() => setPassphraseRequest(null)}
        onConfirm={confirmPassphrase}
      />

      <TextInputModal
        isOpen={renaming !== null}
        title="Rename Capsule"
        label="Capsule name"
        initialValue={renaming?.name ?? ""}
        confirmLabel="Rename"
        busy={loading}
        onClose={() => setRenaming(null)}
        onConfirm={async (value) => {
          if (!renaming) return;
          await store.renameCapsule(renaming.id, value);
          setRenaming(null);
        }}
      />

      <Modal
        isOpen={removing !== null}
        onClose={closeRemoveDialog}
        title="Remove Capsule"
        showCloseButton={!loading}
        busy={loading}
        footer={
          <FormDialogFooter
            confirmLabel="Remove Capsule"
            busyLabel="Removing..."
            destructive
            busy={loading}
            blank={false}
            onCancel={closeRemoveDialog}
            onConfirm={() => void confirmRemove()}
          />
        }
      >
        <div className="flex flex-col gap-3 text-sm text-slate-700 dark:text-slate-200">
          <p>
            Remove <strong className="wrap-anywhere">{removing?.name}</strong> from this app.
          </p>
          <CheckboxField
            label="Also permanently delete the capsule database and metadata files. This cannot be undone."
            checked={deleteFile}
            disabled={loading}
            onChange={setDeleteFile}
          />
        </div>
      </Modal>
    </section>
  );
}
