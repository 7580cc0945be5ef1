// The Saved Memory page's data: the list, health and statistics loaded together (only the newest load stores
// its answers), the selected item's decisions, the editor, the injection check and the writes that reload after
// them. The page only lays these out.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { useSearchParams } from "react-router-dom";
import { loadControlSettings } from "../lib/appSettings";
import { failureText } from "../lib/failureText";
import {
  buildInjection,
  confirmItem,
  createItem,
  deprecateItem,
  getExplainabilityStats,
  getHealth,
  listDecisions,
  listItems,
  updateItem,
  type MemoryActivationStats,
  type MemoryHealthExport,
  type SavedMemoryDecision,
  type SavedMemoryInjection,
  type SavedMemoryItem,
} from "../lib/memoryCommands";
import type { InjectionCheckState, StatsState } from "./SavedMemoryDetail";
import {
  NEW_MEMORY_FORM,
  createItemRequest,
  editorFromItem,
  injectionRequest,
  promptForItem,
  updateItemRequest,
  type MemoryFormFields,
} from "./savedMemoryEditor";
import {
  CLEARED_SAVED_MEMORY_FILTERS,
  DECISION_LIST_LIMIT,
  itemIdParam,
  listItemsRequest,
  savedMemoryFiltersActive,
  searchItems,
  type SavedMemoryFilters,
} from "./savedMemoryView";

export type Selection = Pick<SavedMemoryFilters, "scope" | "type" | "status" | "pin">;

const ALL_SELECTIONS: Selection = { scope: "all", type: "all", status: "all", pin: "all" };

export function useSavedMemory() {
  const [searchParams] = useSearchParams();

  const [selection, setSelection] = useState<Selection>({ ...ALL_SELECTIONS });
  const [search, setSearch] = useState("");
  const [items, setItems] = useState<SavedMemoryItem[]>([]);
  const [health, setHealth] = useState<MemoryHealthExport | null>(null);
  const [stats, setStats] = useState<MemoryActivationStats[]>([]);
  const [statsState, setStatsState] = useState<StatsState>("loading");
  // Loading from the start: the first display loads the list; its empty state shows only once a list answered.
  const [loading, setLoading] = useState(true);
  const [listAnswered, setListAnswered] = useState(false);
  const [busy, setBusy] = useState(false);
  // A failed load keeps its text until a later load of the same list succeeds; a write's or a check's failure
  // stays until the next one starts.
  const [loadError, setLoadError] = useState<string | null>(null);
  const [statsError, setStatsError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [editor, setEditor] = useState<MemoryFormFields>({ ...NEW_MEMORY_FORM });
  const [injection, setInjection] = useState<InjectionCheckState>({ projectIdText: "", threadIdText: "", prompt: "" });
  const [checkResult, setCheckResult] = useState<SavedMemoryInjection | null>(null);
  const [checking, setChecking] = useState(false);

  // An address with ?itemId= shows every status and selects that item; the search stays.
  const wantedId = itemIdParam(searchParams.get("itemId"));
  const [handledParam, setHandledParam] = useState<number | null>(null);
  if (wantedId !== handledParam) {
    setHandledParam(wantedId);
    if (wantedId != null) {
      setSelection({ ...ALL_SELECTIONS });
      setSelectedId(wantedId);
    }
  }

  const loadGeneration = useRef(0);
  const selectedRef = useRef(selectedId);
  const selectionRef = useRef(selection);
  const wantedRef = useRef(wantedId);
  const promptRef = useRef(injection.prompt);
  useEffect(() => {
    selectedRef.current = selectedId;
    selectionRef.current = selection;
    wantedRef.current = wantedId;
    promptRef.current = injection.prompt;
  });

  /** Shows one item: the editor is filled from its record, and an empty prompt takes its text. */
  const showItem = useCallback((item: SavedMemoryItem) => {
    selectedRef.current = item.id;
    setSelectedId(item.id);
    setEditor(editorFromItem(item));
    setAdvancedOpen(false);
    if (promptRef.current === "") {
      promptRef.current = promptForItem(item);
      setInjection((current) => ({ ...current, prompt: promptForItem(item) }));
    }
  }, []);

  /**
   * The list and the health together, the statistics beside them; only the newest load stores its answers. The
   * statistics (an entry per item, megabytes at thousands of items) are only the detail's, so the list does not
   * wait for them.
   */
  const loadAll = useCallback(
    async (afterLoad?: { select?: number }): Promise<boolean> => {
      const generation = ++loadGeneration.current;
      setLoading(true);
      // Sent first, so a backend answering in turn does not hold them behind the statistics.
      const lists = Promise.all([listItems(listItemsRequest({ ...selectionRef.current, search: "" })), getHealth()]);
      getExplainabilityStats().then(
        (loadedStats) => {
          if (generation !== loadGeneration.current) return;
          setStats(loadedStats);
          setStatsState("answered");
          setStatsError(null);
        },
        (failure: unknown) => {
          if (generation !== loadGeneration.current) return;
          // Statistics answered before stay shown beside the failure's text.
          setStatsError(failureText(failure));
          setStatsState((current) => (current === "answered" ? current : "failed"));
        },
      );
      try {
        const [list, loadedHealth] = await lists;
        if (generation !== loadGeneration.current) return false;
        // Rendered at once: answers that were already there when the page first rendered (its first reads leave
        // beside its module) are then drawn in the page's first frame, not in a frame of their own after it.
        flushSync(() => {
          setLoadError(null);
          setListAnswered(true);
          setLoading(false);
          setItems(list);
          setHealth(loadedHealth);
          const target = afterLoad?.select ?? wantedRef.current ?? selectedRef.current;
          const item = target == null ? undefined : list.find((entry) => entry.id === target);
          if (item) showItem(item);
          else if (selectedRef.current != null && !list.some((entry) => entry.id === selectedRef.current)) {
            selectedRef.current = null;
            setSelectedId(null);
          }
        });
        return true;
      } catch (failure) {
        if (generation !== loadGeneration.current) return false;
        setLoadError(failureText(failure));
        return false;
      } finally {
        if (generation === loadGeneration.current) setLoading(false);
      }
    },
    [showItem],
  );

  useEffect(() => {
    void (async () => {
      await loadAll();
    })();
  }, [selection, loadAll]);

  const selected = useMemo(() => items.find((item) => item.id === selectedId) ?? null, [items, selectedId]);
  const { decisions, decisionsLoading, decisionsError } = useItemDecisions(selectedId, selected);

  const errors = [loadError, statsError, decisionsError, error].filter((text): text is string => text != null);
  const filters: SavedMemoryFilters = { ...selection, search };
  const filtersActive = savedMemoryFiltersActive(filters);
  const shown = useMemo(() => searchItems(items, search), [items, search]);
  const activeCount = health?.active_count ?? items.filter((item) => item.status === "active").length;
  const deprecatedCount = health?.deprecated_count ?? items.filter((item) => item.status !== "active").length;
  const conflictCount = health?.conflict_count ?? 0;
  const pendingCount = health?.pending_proposal_count ?? 0;
  const unconfirmedCount = health?.old_unconfirmed_count ?? 0;
  const conflicts = health?.conflicts ?? [];

  /** Runs one write: busy while it runs, a reload and the success text after it, the error text on failure. */
  const write = async (run: () => Promise<number | void>, message: (id: number) => string, itemId?: number) => {
    setBusy(true);
    setError(null);
    try {
      const answered = await run();
      const id = typeof answered === "number" ? answered : itemId!;
      await loadAll({ select: id });
      setSuccess(message(id));
      return true;
    } catch (failure) {
      setError(failureText(failure));
      return false;
    } finally {
      setBusy(false);
    }
  };

  /** Creates an item from the form; false when it failed, so the form stays open with what the user typed. */
  const createFromForm = (form: MemoryFormFields) =>
    write(
      () => createItem(createItemRequest(form)),
      (id) => `Memory #${id} created and available to context selection.`,
    );

  const onSave = (item: SavedMemoryItem) =>
    void write(() => updateItem(item.id, updateItemRequest(editor)), (id) => `Memory #${id} updated.`, item.id);
  const onConfirm = (item: SavedMemoryItem) =>
    void write(() => confirmItem(item.id), (id) => `Memory #${id} confirmed.`, item.id);
  const onDeprecate = (item: SavedMemoryItem) =>
    void write(() => deprecateItem(item.id), (id) => `Memory #${id} deprecated and excluded from future context.`, item.id);
  const onKeep = (itemId: number) =>
    void write(() => confirmItem(itemId), (id) => `Conflict resolved with memory #${id} as the active item.`, itemId);

  const runCheck = async (prompt: string) => {
    setChecking(true);
    try {
      const limits = loadControlSettings().contextPack;
      setCheckResult(await buildInjection(injectionRequest(injection.projectIdText, injection.threadIdText, prompt, limits)));
    } catch (failure) {
      setCheckResult(null);
      setError(failureText(failure));
    } finally {
      setChecking(false);
    }
  };

  const selectById = (itemId: number) => {
    const item = items.find((entry) => entry.id === itemId);
    if (item) showItem(item);
    else {
      selectedRef.current = itemId;
      setSelectedId(itemId);
    }
  };

  const openFromConflict = (itemId: number, key: string) => {
    selectById(itemId);
    setSearch(key);
    setSelection({ scope: "all", type: "all", pin: "all", status: "active" });
  };

  /** The prompt as typed; kept in a ref too, so an item shown later does not overwrite it. */
  const changeInjection = (next: InjectionCheckState) => {
    promptRef.current = next.prompt;
    setInjection(next);
  };

  /** Checks the injection for one item's own text. */
  const testItem = (item: SavedMemoryItem) => {
    const prompt = promptForItem(item);
    promptRef.current = prompt;
    setInjection((current) => ({ ...current, prompt }));
    void runCheck(prompt);
  };

  const retry = () => {
    setError(null);
    void loadAll();
  };

  const filterToKey = (key: string) => {
    setSelection((current) => ({ ...current, status: "active" }));
    setSearch(key);
  };

  const clearFilters = () => {
    const { search: clearedSearch, ...cleared } = CLEARED_SAVED_MEMORY_FILTERS;
    setSearch(clearedSearch);
    setSelection(cleared);
  };

  return {
    selection,
    setSelection,
    search,
    setSearch,
    items,
    shown,
    stats,
    statsState,
    loading,
    listAnswered,
    busy,
    errors,
    success,
    dismissSuccess: () => setSuccess(null),
    retry,
    filtersActive,
    counts: { activeCount, deprecatedCount, conflictCount, pendingCount, unconfirmedCount },
    conflicts,
    selectedId,
    selected,
    decisions,
    decisionsLoading,
    showItem,
    selectById,
    openFromConflict,
    filterToKey,
    clearFilters,
    editor,
    setEditor,
    advancedOpen,
    toggleAdvanced: () => setAdvancedOpen((open) => !open),
    createFromForm,
    onSave,
    onConfirm,
    onDeprecate,
    onKeep,
    injection,
    changeInjection,
    checkResult,
    checking,
    check: () => void runCheck(injection.prompt),
    testItem,
  };
}

/** The selected item's decisions, loaded again whenever the item changes in a way that adds one. */
function useItemDecisions(selectedId: number | null, selected: SavedMemoryItem | null) {
  const [decisionsError, setDecisionsError] = useState<string | null>(null);
  const [loadedDecisions, setLoadedDecisions] = useState<{ key: string; list: SavedMemoryDecision[] }>({ key: "", list: [] });
  const decisionsKey = selected ? [selected.id, selected.updated_at, selected.status, selected.last_confirmed_at].join("|") : "";
  const decisionsLoading = selected != null && loadedDecisions.key !== decisionsKey;
  const decisions = decisionsLoading ? [] : loadedDecisions.list;

  useEffect(() => {
    if (selectedId == null || decisionsKey === "") return;
    let current = true;
    listDecisions({ item_id: selectedId, limit: DECISION_LIST_LIMIT, offset: 0 }).then(
      (list) => {
        if (!current) return;
        setLoadedDecisions({ key: decisionsKey, list });
        setDecisionsError(null);
      },
      (failure: unknown) => {
        if (!current) return;
        setLoadedDecisions({ key: decisionsKey, list: [] });
        setDecisionsError(failureText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [selectedId, decisionsKey]);
  return { decisions, decisionsLoading, decisionsError };
}
