// The evidence sets and the items of the selected one, with their changes. A failed load keeps its text until a
// later load of the same list succeeds; an action's failure stays until the next action, so the reload that follows
// a failed move does not hide it; a dialog shows only the failure of an attempt made from it. Only the answer for the set still selected is kept.
import { useCallback, useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { failureText } from "../../lib/failureText";
import {
  createEvidenceSet,
  deleteEvidenceSet,
  listEvidenceItems,
  listEvidenceSets,
  removeEvidenceItem,
  reorderEvidenceItems,
  updateEvidenceSet,
} from "../../lib/knowledgeCommands";
import type { Curation, CurationItemView } from "../../types/knowledgeTypes";

export type Load = "loading" | "loaded" | "failed";

/** The changes the page makes, each from its own control or dialog. */
export type EvidenceAction = "create" | "rename" | "delete" | "remove" | "move";

/** The item list with one item moved to a new place. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const moved = [...list];
  const [item] = moved.splice(from, 1);
  moved.splice(to, 0, item);
  return moved;
}

/** `routeId` is the set named by the route when the page opened; it is selected once the sets have loaded. */
export function useEvidenceSets(routeId: string | undefined) {
  const navigate = useNavigate();
  const [sets, setSets] = useState<Curation[]>([]);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [items, setItems] = useState<CurationItemView[]>([]);
  // Busy from the start: the first display loads the sets.
  const [busy, setBusy] = useState(true);
  const [setsLoad, setSetsLoad] = useState<Load>("loading");
  const [setsError, setSetsError] = useState<string | null>(null);
  const [itemsLoad, setItemsLoad] = useState<{ setId: number | null; state: Load }>({ setId: null, state: "loading" });
  const [itemsError, setItemsError] = useState<string | null>(null);
  const [error, setError] = useState<{ action: EvidenceAction; text: string } | null>(null);

  // First display: the sets, with the route's set selected when it exists, else the newest.
  const [routeAtStart] = useState(routeId);
  useEffect(() => {
    let current = true;
    listEvidenceSets().then(
      (loaded) => {
        if (!current) return;
        setSets(loaded);
        const wanted = routeAtStart != null ? loaded.find((set) => String(set.id) === routeAtStart) : undefined;
        setSelectedId((selected) => wanted?.id ?? selected ?? (loaded.length > 0 ? loaded[0].id : null));
        setSetsLoad("loaded");
        setSetsError(null);
        setBusy(false);
      },
      (failure: unknown) => {
        if (!current) return;
        setSetsLoad("failed");
        setSetsError(failureText(failure));
        setBusy(false);
      },
    );
    return () => {
      current = false;
    };
  }, [routeAtStart]);

  // Only the answer for the set still selected is kept.
  const shownSetRef = useRef<number | null>(null);
  const loadItems = useCallback((curationId: number) => {
    setBusy(true);
    return listEvidenceItems(curationId).then(
      (loaded) => {
        if (shownSetRef.current !== curationId) return;
        setItems(loaded);
        setItemsLoad({ setId: curationId, state: "loaded" });
        setItemsError(null);
        setBusy(false);
      },
      (failure: unknown) => {
        if (shownSetRef.current !== curationId) return;
        setItems([]);
        setItemsLoad({ setId: curationId, state: "failed" });
        setItemsError(failureText(failure));
        setBusy(false);
      },
    );
  }, []);

  // A new selection puts its id in the route (replacing the entry) and loads its items.
  const [loadedFor, setLoadedFor] = useState<number | null>(null);
  if (loadedFor !== selectedId) {
    setLoadedFor(selectedId);
    setItemsLoad({ setId: selectedId, state: "loading" });
    if (selectedId == null) setItems([]);
  }
  useEffect(() => {
    shownSetRef.current = selectedId;
    if (selectedId == null) return;
    navigate(`/curations/${selectedId}`, { replace: true });
    void Promise.resolve().then(() => loadItems(selectedId));
  }, [selectedId, navigate, loadItems]);

  const selected = sets.find((set) => set.id === selectedId) ?? null;
  const pageErrors = [setsError, itemsError, error?.text ?? null].filter((text): text is string => text != null);

  /** Runs one change with the page busy; its failure becomes the action error. True once it is done. */
  const runAction = async (action: EvidenceAction, change: () => Promise<unknown>): Promise<boolean> => {
    setBusy(true);
    setError(null);
    try {
      await change();
      return true;
    } catch (failure) {
      setError({ action, text: failureText(failure) });
      return false;
    } finally {
      setBusy(false);
    }
  };

  const moveBy = async (index: number, offset: number) => {
    const to = index + offset;
    if (selectedId == null || to < 0 || to >= items.length) return;
    const reordered = moveItem(items, index, to);
    setItems(reordered);
    await runAction("move", () =>
      reorderEvidenceItems(
        selectedId,
        reordered.map((item) => item.id),
      ),
    );
    await loadItems(selectedId);
  };

  /** Makes a set and selects it; true once it is made. */
  const create = async (nameText: string, descriptionText: string): Promise<boolean> => {
    const name = nameText.trim();
    if (name === "" || busy) return false;
    return runAction("create", async () => {
      const description = descriptionText.trim();
      const created = await createEvidenceSet(name, description === "" ? null : description);
      setSets((list) => [created, ...list]);
      setSelectedId(created.id);
    });
  };

  const rename = async (id: number, name: string) => {
    const trimmed = name.trim();
    if (trimmed === "") return;
    await runAction("rename", async () => {
      await updateEvidenceSet(id, trimmed, null);
      setSets((list) => list.map((set) => (set.id === id ? { ...set, name: trimmed } : set)));
    });
  };

  /** Deletes a set with its items; true once it is gone. */
  const deleteSet = (id: number): Promise<boolean> =>
    runAction("delete", async () => {
      await deleteEvidenceSet(id);
      setSets((list) => list.filter((set) => set.id !== id));
      if (selectedId === id) {
        setSelectedId(null);
        setItems([]);
      }
    });

  /** Takes one item out of the selected set; true once it is out. */
  const removeItem = (id: number): Promise<boolean> =>
    runAction("remove", async () => {
      await removeEvidenceItem(id);
      setItems((list) => list.filter((item) => item.id !== id));
    });

  return {
    sets,
    selectedId,
    setSelectedId,
    selected,
    items,
    busy,
    setsLoad,
    itemsLoad,
    pageErrors,
    /** The last failure of `action`, shown again inside the dialog that ran it. */
    actionErrorOf: (action: EvidenceAction): string | null => (error?.action === action ? error.text : null),
    /** A dialog opened anew forgets the failure of its earlier attempt (the page's banner drops it too). */
    forgetActionError: (action: EvidenceAction) => setError((current) => (current?.action === action ? null : current)),
    moveBy,
    create,
    rename,
    deleteSet,
    removeItem,
  };
}
