// The Saved Memory page: durable memory managed by hand. Lists, health and statistics come from the commands and
// are reloaded together after each write; the page keeps nothing of its own but the collapsed regions.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { useNavigate, useSearchParams } from "react-router-dom";
import { Database } from "lucide-react";
import Button from "../components/Button";
import Card from "../components/Card";
import CollapsibleRegion from "../components/CollapsibleRegion";
import PageHeader from "../components/PageHeader";
import SearchInput from "../components/SearchInput";
import StatusBanner from "../components/StatusBanner";
import { loadControlSettings } from "../lib/appSettings";
import { failureText } from "../lib/failureText";
import ImproveLifecycle from "../lifecycle/ImproveLifecycle";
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
import MemoryConflicts from "./MemoryConflicts";
import MemoryFields from "./MemoryFields";
import SavedMemoryDetail, { type InjectionCheckState, type StatsState } from "./SavedMemoryDetail";
import SavedMemoryList from "./SavedMemoryList";
import ToneChip from "./ToneChip";
import {
  NEW_MEMORY_FORM,
  createItemRequest,
  editorFromItem,
  formComplete,
  injectionRequest,
  promptForItem,
  updateItemRequest,
  type MemoryFormFields,
} from "./savedMemoryEditor";
import {
  CLEARED_SAVED_MEMORY_FILTERS,
  DECISION_LIST_LIMIT,
  conflictChip,
  countText,
  itemIdParam,
  listItemsRequest,
  savedMemoryFiltersActive,
  searchItems,
  type SavedMemoryFilters,
} from "./savedMemoryView";

const SELECT_CLASSES =
  "rounded-lg border border-slate-300 bg-white px-2 py-1.5 text-sm text-slate-900 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100";

type Selection = Pick<SavedMemoryFilters, "scope" | "type" | "status" | "pin">;

const ALL_SELECTIONS: Selection = { scope: "all", type: "all", status: "all", pin: "all" };

export default function SavedMemory() {
  const navigate = useNavigate();
  const [searchParams] = useSearchParams();

  const [selection, setSelection] = useState<Selection>({ ...ALL_SELECTIONS });
  const [search, setSearch] = useState("");
  const [filterPanelOpen, setFilterPanelOpen] = useState(false);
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
  const [decisionsError, setDecisionsError] = useState<string | null>(null);
  const [statsError, setStatsError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [loadedDecisions, setLoadedDecisions] = useState<{ key: string; list: SavedMemoryDecision[] }>({ key: "", list: [] });
  const [formOpen, setFormOpen] = useState(false);
  const [newForm, setNewForm] = useState<MemoryFormFields>({ ...NEW_MEMORY_FORM });
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [conflictIndex, setConflictIndex] = useState(0);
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

  const onCreate = async () => {
    // A failed create leaves the form open with everything the user typed.
    const created = await write(
      () => createItem(createItemRequest(newForm)),
      (id) => `Memory #${id} created and available to context selection.`,
    );
    if (created) {
      setFormOpen(false);
      setNewForm({ ...NEW_MEMORY_FORM });
    }
  };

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

  const clearFilters = () => {
    const { search: clearedSearch, ...cleared } = CLEARED_SAVED_MEMORY_FILTERS;
    setSearch(clearedSearch);
    setSelection(cleared);
  };

  return (
    <div className="flex flex-col gap-4 p-4 sm:p-6">
      <CollapsibleRegion
        storageKey="saved-memory:top-controls-collapsed"
        title="Memory controls"
        summary={listAnswered ? `${activeCount} active · ${countText(conflictCount, "conflict", "conflicts")} · ${pendingCount} pending` : loading ? "Loading..." : ""}
      >
        <div className="flex flex-col gap-3">
          <PageHeader
            icon={Database}
            title="Saved Memory"
            meta={
              // Counts only from an answer: before one, or after a failed first load, they would read 0.
              listAnswered ? (
                <span className="flex flex-wrap gap-1 text-xs">
                  <ToneChip tone="green">{activeCount} active</ToneChip>
                  <ToneChip tone="grey">{deprecatedCount} deprecated</ToneChip>
                  <ToneChip tone={conflictCount > 0 ? "amber" : "grey"}>{countText(conflictCount, "conflict", "conflicts")}</ToneChip>
                  <ToneChip tone="blue">{countText(pendingCount, "pending proposal", "pending proposals")}</ToneChip>
                </span>
              ) : null
            }
            description="Durable, review-first memory for model context and exports."
            actions={
              <>
                <Button variant="secondary" aria-pressed={filterPanelOpen} onClick={() => setFilterPanelOpen((open) => !open)}>
                  {filtersActive ? "Filters active" : "Filters"}
                </Button>
                <Button
                  onClick={() => {
                    if (!formOpen) setNewForm({ ...NEW_MEMORY_FORM });
                    setFormOpen(!formOpen);
                  }}
                >
                  {formOpen ? "Close" : "Create"}
                </Button>
              </>
            }
          />
          <ImproveLifecycle refreshKey={`${activeCount}:${conflictCount}:${pendingCount}`} />
        </div>
      </CollapsibleRegion>

      {errors.length > 0 ? (
        <StatusBanner tone="error">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span className="flex min-w-0 flex-col gap-1 break-words">
              {errors.map((text, index) => (
                <span key={`${index}:${text}`}>{text}</span>
              ))}
            </span>
            <Button
              variant="secondary"
              onClick={() => {
                setError(null);
                void loadAll();
              }}
            >
              Retry
            </Button>
          </div>
        </StatusBanner>
      ) : null}
      {success ? (
        <StatusBanner tone="success">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span>{success}</span>
            <span className="flex gap-2">
              <Button variant="secondary" onClick={() => navigate("/evals")}>
                Continue to Evals
              </Button>
              <Button variant="secondary" onClick={() => setSuccess(null)}>
                Dismiss
              </Button>
            </span>
          </div>
        </StatusBanner>
      ) : null}

      {formOpen ? (
        <Card>
          <h2 className="text-base font-semibold">New Memory</h2>
          <p className="mb-3 text-sm text-slate-500 dark:text-slate-400">Manual durable memory entry</p>
          <MemoryFields fields={newForm} onChange={setNewForm} withStatus={false} advanced withExpiry={false} />
          <div className="mt-3 flex justify-end">
            <Button disabled={busy || !formComplete(newForm)} onClick={() => void onCreate()}>
              Create
            </Button>
          </div>
        </Card>
      ) : null}

      <CollapsibleRegion
        storageKey="saved-memory:workflow-summary-collapsed"
        title="Memory workflow summary"
        defaultCollapsed
      >
        <div className="flex flex-col gap-2">
          <ol className="grid gap-2 sm:grid-cols-4">
            <WorkflowStep number={1} label="Capture" detail="library, project, lab" />
            <WorkflowStep number={2} label="Review" detail={listAnswered ? `${pendingCount} pending` : "-"} />
            <WorkflowStep number={3} label="Save" detail={listAnswered ? `${activeCount} active` : "-"} />
            <WorkflowStep number={4} label="Inject" detail={`${checkResult?.selected_count ?? 0} selected`} />
          </ol>
          <div className="flex flex-wrap gap-1">
            {conflictCount > 0 ? <ToneChip tone="amber">{conflictChip(conflictCount)}</ToneChip> : null}
            {unconfirmedCount > 0 ? <ToneChip tone="amber">{`${unconfirmedCount} need confirmation`}</ToneChip> : null}
          </div>
        </div>
      </CollapsibleRegion>

      {conflicts.length > 0 ? (
        <CollapsibleRegion storageKey="saved-memory:conflicts-collapsed" title="Conflict resolution">
          <MemoryConflicts
            conflicts={conflicts}
            items={items}
            index={conflictIndex < conflicts.length ? conflictIndex : 0}
            onIndexChange={setConflictIndex}
            busy={busy}
            onFilterToKey={(key) => {
              setSelection((current) => ({ ...current, status: "active" }));
              setSearch(key);
            }}
            onOpen={openFromConflict}
            onKeep={onKeep}
          />
        </CollapsibleRegion>
      ) : null}

      {filterPanelOpen ? (
        <div className="flex flex-wrap items-center gap-2">
          <div className="min-w-[14rem] flex-1">
            <SearchInput
              label="Search saved memory"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              onClear={() => setSearch("")}
              placeholder="Search key, value, tags or source"
            />
          </div>
          <select aria-label="Scope filter" className={SELECT_CLASSES} value={selection.scope} onChange={(e) => setSelection({ ...selection, scope: e.target.value })}>
            <option value="all">scope: all</option>
            <option value="global">global</option>
            <option value="project">project</option>
            <option value="thread">thread</option>
          </select>
          <select aria-label="Type filter" className={SELECT_CLASSES} value={selection.type} onChange={(e) => setSelection({ ...selection, type: e.target.value })}>
            <option value="all">type: all</option>
            <option value="preference">preference</option>
            <option value="rule">rule</option>
            <option value="commitment">commitment</option>
            <option value="heuristic">heuristic</option>
          </select>
          <select aria-label="Status filter" className={SELECT_CLASSES} value={selection.status} onChange={(e) => setSelection({ ...selection, status: e.target.value })}>
            <option value="all">status: all</option>
            <option value="active">active</option>
            <option value="deprecated">deprecated</option>
          </select>
          <select aria-label="Pin filter" className={SELECT_CLASSES} value={selection.pin} onChange={(e) => setSelection({ ...selection, pin: e.target.value })}>
            <option value="all">pin: all</option>
            <option value="pinned">pinned</option>
            <option value="unpinned">unpinned</option>
          </select>
        </div>
      ) : null}

      <div className="grid gap-4 lg:grid-cols-[minmax(280px,420px)_minmax(0,1fr)]">
        <SavedMemoryList
          items={items}
          shown={shown}
          loading={loading}
          answered={listAnswered}
          selectedId={selectedId}
          filtersActive={filtersActive}
          onSelect={showItem}
          onClearFilters={clearFilters}
          onCreate={() => {
            setNewForm({ ...NEW_MEMORY_FORM });
            setFormOpen(true);
          }}
          onReviewProposals={() => navigate("/proposals")}
        />
        <SavedMemoryDetail
          item={selected}
          stats={selected ? stats.find((entry) => entry.memory_id === selected.id) : undefined}
          statsState={statsState}
          decisions={decisions}
          decisionsLoading={decisionsLoading}
          editor={editor}
          onEditorChange={setEditor}
          advancedOpen={advancedOpen}
          onAdvancedToggle={() => setAdvancedOpen((open) => !open)}
          busy={busy}
          onConfirm={onConfirm}
          onDeprecate={onDeprecate}
          onSave={onSave}
          injection={injection}
          onInjectionChange={(next) => {
            promptRef.current = next.prompt;
            setInjection(next);
          }}
          checkResult={checkResult}
          checking={checking}
          onCheck={() => void runCheck(injection.prompt)}
          onTestItem={(item) => {
            const prompt = promptForItem(item);
            promptRef.current = prompt;
            setInjection((current) => ({ ...current, prompt }));
            void runCheck(prompt);
          }}
          onSelectInjected={selectById}
          onReviewProposals={() => navigate("/proposals")}
        />
      </div>
    </div>
  );
}

function WorkflowStep({ number, label, detail }: { number: number; label: string; detail: string }) {
  return (
    <li className="rounded-lg border border-slate-200 p-2 text-sm dark:border-slate-800">
      <span className="font-semibold">
        {number}. {label}
      </span>
      <span className="block text-xs text-slate-500 dark:text-slate-400">{detail}</span>
    </li>
  );
}
