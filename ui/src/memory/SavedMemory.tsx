// The Saved Memory page: durable memory managed by hand. Lists, health and statistics come from the commands and
// are reloaded together after each write; the page keeps nothing of its own but the collapsed regions.
import { useState } from "react";
import { useNavigate } from "react-router-dom";
import { Database } from "lucide-react";
import Button from "../components/Button";
import Card from "../components/Card";
import CollapsibleRegion from "../components/CollapsibleRegion";
import PageHeader from "../components/PageHeader";
import SearchInput from "../components/SearchInput";
import StatusBanner from "../components/StatusBanner";
import ImproveLifecycle from "../lifecycle/ImproveLifecycle";
import MemoryConflicts from "./MemoryConflicts";
import MemoryFields from "./MemoryFields";
import SavedMemoryDetail from "./SavedMemoryDetail";
import SavedMemoryList from "./SavedMemoryList";
import ToneChip from "./ToneChip";
import { NEW_MEMORY_FORM, formComplete, type MemoryFormFields } from "./savedMemoryEditor";
import { conflictChip, countText } from "./savedMemoryView";
import { useSavedMemory, type Selection } from "./useSavedMemory";

const SELECT_CLASSES =
  "rounded-lg border border-slate-300 bg-white px-2 py-1.5 text-sm text-slate-900 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100";

export default function SavedMemory() {
  const navigate = useNavigate();
  const memory = useSavedMemory();
  const {
    selection,
    setSelection,
    search,
    setSearch,
    items,
    loading,
    listAnswered,
    busy,
    errors,
    success,
    filtersActive,
    conflicts,
    selected,
    checkResult,
  } = memory;
  const { activeCount, deprecatedCount, conflictCount, pendingCount, unconfirmedCount } = memory.counts;
  const [filterPanelOpen, setFilterPanelOpen] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [newForm, setNewForm] = useState<MemoryFormFields>({ ...NEW_MEMORY_FORM });
  const [conflictIndex, setConflictIndex] = useState(0);

  const onCreate = async () => {
    // A failed create leaves the form open with everything the user typed.
    if (await memory.createFromForm(newForm)) {
      setFormOpen(false);
      setNewForm({ ...NEW_MEMORY_FORM });
    }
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
            <Button variant="secondary" onClick={memory.retry}>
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
              <Button variant="secondary" onClick={memory.dismissSuccess}>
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
            onFilterToKey={memory.filterToKey}
            onOpen={memory.openFromConflict}
            onKeep={memory.onKeep}
          />
        </CollapsibleRegion>
      ) : null}

      {filterPanelOpen ? (
        <SavedMemoryFilterBar search={search} onSearchChange={setSearch} selection={selection} onSelectionChange={setSelection} />
      ) : null}

      <div className="grid gap-4 lg:grid-cols-[minmax(280px,420px)_minmax(0,1fr)]">
        <SavedMemoryList
          items={items}
          shown={memory.shown}
          loading={loading}
          answered={listAnswered}
          selectedId={memory.selectedId}
          filtersActive={filtersActive}
          onSelect={memory.showItem}
          onClearFilters={memory.clearFilters}
          onCreate={() => {
            setNewForm({ ...NEW_MEMORY_FORM });
            setFormOpen(true);
          }}
          onReviewProposals={() => navigate("/proposals")}
        />
        <SavedMemoryDetail
          item={selected}
          stats={selected ? memory.stats.find((entry) => entry.memory_id === selected.id) : undefined}
          statsState={memory.statsState}
          decisions={memory.decisions}
          decisionsLoading={memory.decisionsLoading}
          editor={memory.editor}
          onEditorChange={memory.setEditor}
          advancedOpen={memory.advancedOpen}
          onAdvancedToggle={memory.toggleAdvanced}
          busy={busy}
          onConfirm={memory.onConfirm}
          onDeprecate={memory.onDeprecate}
          onSave={memory.onSave}
          injection={memory.injection}
          onInjectionChange={memory.changeInjection}
          checkResult={checkResult}
          checking={memory.checking}
          onCheck={memory.check}
          onTestItem={memory.testItem}
          onSelectInjected={memory.selectById}
          onReviewProposals={() => navigate("/proposals")}
        />
      </div>
    </div>
  );
}

/** The search and the four list filters; a changed filter reloads the list, the search only narrows it. */
function SavedMemoryFilterBar({
  search,
  onSearchChange,
  selection,
  onSelectionChange,
}: {
  search: string;
  onSearchChange: (search: string) => void;
  selection: Selection;
  onSelectionChange: (selection: Selection) => void;
}) {
  return (
    <div className="flex flex-wrap items-center gap-2">
      <div className="min-w-[14rem] flex-1">
        <SearchInput
          label="Search saved memory"
          value={search}
          onChange={(event) => onSearchChange(event.target.value)}
          onClear={() => onSearchChange("")}
          placeholder="Search key, value, tags or source"
        />
      </div>
      <select aria-label="Scope filter" className={SELECT_CLASSES} value={selection.scope} onChange={(e) => onSelectionChange({ ...selection, scope: e.target.value })}>
        <option value="all">scope: all</option>
        <option value="global">global</option>
        <option value="project">project</option>
        <option value="thread">thread</option>
      </select>
      <select aria-label="Type filter" className={SELECT_CLASSES} value={selection.type} onChange={(e) => onSelectionChange({ ...selection, type: e.target.value })}>
        <option value="all">type: all</option>
        <option value="preference">preference</option>
        <option value="rule">rule</option>
        <option value="commitment">commitment</option>
        <option value="heuristic">heuristic</option>
      </select>
      <select aria-label="Status filter" className={SELECT_CLASSES} value={selection.status} onChange={(e) => onSelectionChange({ ...selection, status: e.target.value })}>
        <option value="all">status: all</option>
        <option value="active">active</option>
        <option value="deprecated">deprecated</option>
      </select>
      <select aria-label="Pin filter" className={SELECT_CLASSES} value={selection.pin} onChange={(e) => onSelectionChange({ ...selection, pin: e.target.value })}>
        <option value="all">pin: all</option>
        <option value="pinned">pinned</option>
        <option value="unpinned">unpinned</option>
      </select>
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
