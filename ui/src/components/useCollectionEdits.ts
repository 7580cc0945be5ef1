// The side list's own dialogs: create (with or without a name prompt), rename, delete and the import's chosen
// file. A create or a delete stays open while its call runs and closes only once it has succeeded; a rename
// closes at once and leaves the call to the page.
import { useState } from "react";
import { IMPORT_DIALOG_OPTIONS, openNativeFileDialog } from "../lib/importExport";
import type { CollectionItem, CreatePrompt } from "./CollectionSidebar";

export interface CollectionEditCalls {
  onCreate?: (name: string) => unknown;
  onRename?: (id: number, name: string) => unknown;
  onDelete?: (id: number) => unknown;
  createPrompt?: CreatePrompt;
  /** The item's kind in the failure a delete logs. */
  singular: string;
}

export function useCollectionEdits<T extends CollectionItem>({ onCreate, onRename, onDelete, createPrompt, singular }: CollectionEditCalls) {
  const [creating, setCreating] = useState(false);
  const [createBusy, setCreateBusy] = useState(false);
  const [renaming, setRenaming] = useState<T | null>(null);
  const [renameText, setRenameText] = useState("");
  const [deleting, setDeleting] = useState<T | null>(null);
  const [deleteBusy, setDeleteBusy] = useState(false);
  const [importPath, setImportPath] = useState<string | null>(null);

  const startCreate = () => {
    if (!onCreate) return;
    if (createPrompt) setCreating(true);
    else void onCreate("");
  };

  const confirmCreate = async (name: string) => {
    if (!onCreate) return;
    setCreateBusy(true);
    try {
      await onCreate(name);
      setCreating(false);
    } finally {
      setCreateBusy(false);
    }
  };

  const startRename = (item: T) => {
    setRenameText(item.name);
    setRenaming(item);
  };

  const submitRename = () => {
    const trimmed = renameText.trim();
    if (!renaming || trimmed === "") return;
    const id = renaming.id;
    setRenaming(null);
    void onRename?.(id, trimmed);
  };

  const confirmDelete = async () => {
    if (!deleting || !onDelete) return;
    setDeleteBusy(true);
    try {
      await onDelete(deleting.id);
      setDeleting(null);
    } catch (failure) {
      console.error(`Failed to delete ${singular.toLowerCase()}:`, failure);
    } finally {
      setDeleteBusy(false);
    }
  };

  const startImport = async () => {
    try {
      const chosen = await openNativeFileDialog(IMPORT_DIALOG_OPTIONS);
      if (typeof chosen === "string" && chosen !== "") setImportPath(chosen);
    } catch (failure) {
      console.error("Failed to open the file dialog:", failure);
    }
  };

  return {
    creating,
    createBusy,
    startCreate,
    confirmCreate,
    cancelCreate: () => setCreating(false),
    renaming,
    renameText,
    setRenameText,
    startRename,
    submitRename,
    cancelRename: () => setRenaming(null),
    deleting,
    deleteBusy,
    startDelete: (item: T) => setDeleting(item),
    confirmDelete,
    cancelDelete: () => setDeleting(null),
    importPath,
    startImport,
    closeImport: () => setImportPath(null),
  };
}
