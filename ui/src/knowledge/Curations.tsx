// Evidence Sets: create, rename and delete sets; read a set's messages as a list or a grid, reorder and remove
// them, open them in their threads, and annotate the set and its items.
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { useNavigate, useParams } from "react-router-dom";
import { LayoutGrid, List } from "lucide-react";
import Button from "../components/Button";
import EmptyState from "../components/EmptyState";
import LoadingIndicator from "../components/LoadingIndicator";
import FormDialogFooter from "../components/FormDialogFooter";
import Modal from "../components/Modal";
import StatusBanner from "../components/StatusBanner";
import { TextAreaField, TextField } from "../components/fields";
import { failureText } from "../app/invokeCommand";
import AnnotationModal, { type AnnotationDraft } from "./AnnotationModal";
import AnnotationsPanel from "./AnnotationsPanel";
import CollectionSidebar from "./CollectionSidebar";
import ConfirmDialog from "./ConfirmDialog";
import EvidenceMessage from "./EvidenceMessage";
import {
  createEvidenceSet,
  deleteEvidenceSet,
  listEvidenceItems,
  listEvidenceSets,
  removeEvidenceItem,
  reorderEvidenceItems,
  updateEvidenceSet,
} from "./knowledgeCommands";
import { localDate, localDateTime, messageRouteBase } from "./knowledgeLabels";
import type { Curation, CurationItemView } from "./knowledgeTypes";
import { useStoredProjects } from "./projectList";

type ViewMode = "list" | "grid";
type Load = "loading" | "loaded" | "failed";

/** The first 200 characters, with "..." when the text is longer. */
export function gridPreview(text: string): string {
  return text.length > 200 ? `${text.slice(0, 200)}...` : text;
}

/** The item list with one item moved to a new place. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const moved = [...list];
  const [item] = moved.splice(from, 1);
  moved.splice(to, 0, item);
  return moved;
}

function itemTitle(item: CurationItemView): string {
  return `${item.project_name} / ${item.thread_title}`;
}

function NoteBox({ note }: { note: string | null }) {
  if (!note) return null;
  return (
    <div className="rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-sm dark:border-amber-900 dark:bg-amber-950/40">
      <p className="text-xs font-semibold text-amber-900 dark:text-amber-200">Note</p>
      <p className="whitespace-pre-wrap break-words text-slate-800 dark:text-slate-100">{note}</p>
    </div>
  );
}

export default function Curations() {
  const navigate = useNavigate();
  const { curationId: routeId } = useParams();
  const projects = useStoredProjects();
  const createFormId = useId();

  const [sets, setSets] = useState<Curation[]>([]);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [items, setItems] = useState<CurationItemView[]>([]);
  // Busy from the start: the first display loads the sets.
  const [busy, setBusy] = useState(true);
  // A failed load keeps its text until a later load of the same list succeeds; an action's failure stays until
  // the next action, so the reload that follows a failed move does not hide it.
  const [setsLoad, setSetsLoad] = useState<Load>("loading");
  const [setsError, setSetsError] = useState<string | null>(null);
  const [itemsLoad, setItemsLoad] = useState<{ setId: number | null; state: Load }>({ setId: null, state: "loading" });
  const [itemsError, setItemsError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [viewMode, setViewMode] = useState<ViewMode>("list");
  const [openItemId, setOpenItemId] = useState<number | null>(null);
  const [createOpen, setCreateOpen] = useState(false);
  const [createName, setCreateName] = useState("");
  const [createDescription, setCreateDescription] = useState("");
  const [setPendingDelete, setSetPendingDelete] = useState<Curation | null>(null);
  const [itemPendingRemove, setItemPendingRemove] = useState<CurationItemView | null>(null);
  const [draft, setDraft] = useState<AnnotationDraft | null>(null);
  const [annotationCounter, setAnnotationCounter] = useState(0);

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
  const pageErrors = [setsError, itemsError, error].filter((text): text is string => text != null);

  const navigateToItem = (target: CurationItemView | number) => {
    let item: CurationItemView | undefined;
    if (typeof target === "number") {
      item = items.find((candidate) => candidate.source_message_id === target) ?? items.find((c) => c.id === target);
      if (!item) {
        console.error(`No evidence item or message ${target} in this set`);
        return;
      }
    } else {
      item = target;
    }
    navigate(
      `${messageRouteBase(projects, item.project_id)}/${item.project_id}/${item.thread_id}?msg=${item.source_message_id}`,
    );
  };

  const moveBy = async (index: number, offset: number) => {
    const to = index + offset;
    if (selectedId == null || to < 0 || to >= items.length) return;
    const reordered = moveItem(items, index, to);
    setItems(reordered);
    setBusy(true);
    setError(null);
    try {
      await reorderEvidenceItems(
        selectedId,
        reordered.map((item) => item.id),
      );
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
    await loadItems(selectedId);
  };

  const closeCreate = () => {
    setCreateOpen(false);
    setCreateName("");
    setCreateDescription("");
  };

  const create = async () => {
    const name = createName.trim();
    if (name === "" || busy) return;
    setBusy(true);
    setError(null);
    try {
      const description = createDescription.trim();
      const created = await createEvidenceSet(name, description === "" ? null : description);
      setSets((list) => [created, ...list]);
      setSelectedId(created.id);
      closeCreate();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const rename = async (id: number, name: string) => {
    const trimmed = name.trim();
    if (trimmed === "") return;
    setBusy(true);
    setError(null);
    try {
      await updateEvidenceSet(id, trimmed, null);
      setSets((list) => list.map((set) => (set.id === id ? { ...set, name: trimmed } : set)));
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const confirmDeleteSet = async () => {
    if (!setPendingDelete) return;
    const id = setPendingDelete.id;
    setBusy(true);
    setError(null);
    try {
      await deleteEvidenceSet(id);
      setSets((list) => list.filter((set) => set.id !== id));
      if (selectedId === id) {
        setSelectedId(null);
        setItems([]);
      }
      setSetPendingDelete(null);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const confirmRemoveItem = async () => {
    if (!itemPendingRemove) return;
    const id = itemPendingRemove.id;
    setBusy(true);
    setError(null);
    try {
      await removeEvidenceItem(id);
      setItems((list) => list.filter((item) => item.id !== id));
      setItemPendingRemove(null);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const annotateItem = (item: CurationItemView) =>
    setDraft({ targetType: "curation_item", targetId: item.id, defaultTitle: itemTitle(item), kind: "annotation" });

  const openIndex = openItemId == null ? -1 : items.findIndex((item) => item.id === openItemId);
  const openItem = openIndex >= 0 ? items[openIndex] : null;

  const viewToggle = (mode: ViewMode, label: string, aria: string, Icon: typeof List) => (
    <button
      type="button"
      aria-label={aria}
      aria-pressed={viewMode === mode}
      onClick={() => setViewMode(mode)}
      className={`inline-flex items-center gap-1 rounded-lg border px-2 py-1 text-xs font-medium ${
        viewMode === mode
          ? "border-blue-600 bg-blue-600 text-white"
          : "border-slate-300 text-slate-800 hover:bg-slate-100 dark:border-slate-700 dark:text-slate-200 dark:hover:bg-slate-800"
      }`}
    >
      <Icon aria-hidden="true" className="h-3.5 w-3.5" />
      {label}
    </button>
  );

  return (
    <div className="flex min-h-full flex-col gap-4 p-4 sm:p-6 md:flex-row">
      <CollectionSidebar
        title="Evidence Sets"
        items={sets}
        selectedId={selectedId}
        onSelect={setSelectedId}
        onCreate={() => setCreateOpen(true)}
        onRename={rename}
        onDelete={(id) => {
          const set = sets.find((candidate) => candidate.id === id);
          if (set) setSetPendingDelete(set);
        }}
        extraActionsFor={(set) => [
          {
            label: "Annotate",
            onClick: () => setDraft({ targetType: "curation", targetId: set.id, defaultTitle: set.name, kind: "annotation" }),
          },
        ]}
        emptyIcon={setsLoad === "loaded" ? "📚" : setsLoad === "loading" ? "⏳" : "⚠️"}
        emptyTitle={
          setsLoad === "loaded" ? "No evidence sets" : setsLoad === "loading" ? "Loading evidence sets..." : "Evidence sets could not be loaded"
        }
        emptyDescription={setsLoad === "loaded" ? "Create an evidence set to collect supporting messages" : ""}
        collapsible
        searchable
        defaultCollapsed={false}
      />

      {/* The frame's main area holds the page: this column is a region of it, not a second main landmark. */}
      <section aria-label="Evidence set" className="flex min-w-0 flex-1 flex-col gap-3">
        <div className="flex flex-col gap-2">
          <div className="flex flex-wrap items-start justify-between gap-2">
            <div className="min-w-0">
              <h1 className="break-words text-2xl font-semibold text-slate-900 dark:text-slate-100">
                {selected ? selected.name : "Select an evidence set"}
              </h1>
              {selected?.description ? (
                <p className="mt-1 text-sm text-slate-600 dark:text-slate-400">{selected.description}</p>
              ) : null}
            </div>
            {selected && items.length > 0 ? (
              <div className="flex gap-2">
                {viewToggle("list", "List view", "Show list view", List)}
                {viewToggle("grid", "Grid view", "Show grid view", LayoutGrid)}
              </div>
            ) : null}
          </div>
          {selected ? (
            <AnnotationsPanel
              key={`${selected.id}-${annotationCounter}`}
              targetType="curation"
              targetId={selected.id}
              curationItems={items}
              onAdd={(targetType, targetId, defaultTitle) => setDraft({ targetType, targetId, defaultTitle, kind: "annotation" })}
              onNavigateToMessage={navigateToItem}
            />
          ) : null}
          {pageErrors.length > 0 ? (
            <StatusBanner tone="error">
              {pageErrors.map((text, index) => (
                <p key={`${index}:${text}`} className="break-words">
                  {text}
                </p>
              ))}
            </StatusBanner>
          ) : null}
        </div>

        {setsLoad === "loading" || (selected && itemsLoad.state === "loading") ? (
          <LoadingIndicator message={setsLoad === "loading" ? "Loading evidence sets..." : "Loading evidence..."} />
        ) : !selected ? (
          <EmptyState
            icon="📚"
            title="Select an evidence set"
            description="Choose an evidence set from the sidebar to review its saved messages."
          />
        ) : itemsLoad.state === "failed" ? null : items.length === 0 ? (
          <EmptyState icon="🗂️" title="No evidence yet" description="Add messages from Library or Projects to build this evidence set." />
        ) : viewMode === "list" ? (
          <ol className="flex flex-col gap-3" aria-label="Evidence items">
            {items.map((item, index) => (
              <li
                key={item.id}
                className="flex flex-col gap-2 rounded-xl border border-slate-200 bg-white p-3 dark:border-slate-800 dark:bg-slate-900"
              >
                <div className="flex flex-wrap items-start justify-between gap-2">
                  <div className="min-w-0">
                    <p className="break-words text-sm font-semibold text-slate-900 dark:text-slate-100">{itemTitle(item)}</p>
                    <p className="text-xs text-slate-600 dark:text-slate-400">
                      {`sort: ${item.sort_order} • msg:${localDateTime(item.message_created_at)}`}
                    </p>
                  </div>
                  <div className="flex flex-wrap gap-1">
                    <Button
                      variant="secondary"
                      className="px-2 py-1 text-xs"
                      aria-label="Move up"
                      disabled={index === 0 || busy}
                      onClick={() => void moveBy(index, -1)}
                    >
                      ↑
                    </Button>
                    <Button
                      variant="secondary"
                      className="px-2 py-1 text-xs"
                      aria-label="Move down"
                      disabled={index === items.length - 1 || busy}
                      onClick={() => void moveBy(index, 1)}
                    >
                      ↓
                    </Button>
                    <Button variant="secondary" className="px-2 py-1 text-xs" onClick={() => navigateToItem(item)}>
                      View in Library
                    </Button>
                    <Button variant="secondary" className="px-2 py-1 text-xs" disabled={busy} onClick={() => setItemPendingRemove(item)}>
                      Remove
                    </Button>
                  </div>
                </div>
                <NoteBox note={item.note} />
                <EvidenceMessage item={item} onAnnotate={() => annotateItem(item)} />
              </li>
            ))}
          </ol>
        ) : (
          <ol className="grid gap-3 sm:grid-cols-2 xl:grid-cols-3" aria-label="Evidence items">
            {items.map((item, index) => (
              <li key={item.id} className="group relative">
                <button
                  type="button"
                  onClick={() => setOpenItemId(item.id)}
                  className="flex h-full w-full flex-col gap-1 rounded-xl border border-slate-200 bg-white p-3 text-left hover:border-blue-400 dark:border-slate-800 dark:bg-slate-900 dark:hover:border-blue-500"
                >
                  <span className="break-words text-sm font-semibold text-slate-900 dark:text-slate-100">{item.project_name}</span>
                  <span className="break-words text-xs text-slate-600 dark:text-slate-400">{item.thread_title}</span>
                  {item.note ? (
                    <span className="line-clamp-2 text-xs text-amber-900 dark:text-amber-200">{item.note}</span>
                  ) : null}
                  <span className="line-clamp-4 whitespace-pre-wrap break-words text-sm text-slate-700 dark:text-slate-300">
                    {gridPreview(item.content)}
                  </span>
                  <span className="mt-auto flex justify-between pt-1 text-xs text-slate-600 dark:text-slate-400">
                    <span>{`#${index + 1}`}</span>
                    <span>{localDate(item.message_created_at)}</span>
                  </span>
                </button>
                <div className="absolute right-2 top-2 flex gap-1 opacity-0 focus-within:opacity-100 group-hover:opacity-100">
                  <Button variant="secondary" className="px-2 py-0.5 text-xs" onClick={() => navigateToItem(item)}>
                    View
                  </Button>
                  <Button variant="secondary" className="px-2 py-0.5 text-xs" onClick={() => setItemPendingRemove(item)}>
                    Remove
                  </Button>
                </div>
              </li>
            ))}
          </ol>
        )}
      </section>

      <Modal
        isOpen={openItem != null}
        onClose={() => setOpenItemId(null)}
        size="xl"
        title={openItem ? itemTitle(openItem) : ""}
        footer={
          openItem ? (
            <>
              <Button variant="secondary" disabled={openIndex <= 0} onClick={() => setOpenItemId(items[openIndex - 1].id)}>
                ← Previous
              </Button>
              <Button
                variant="secondary"
                disabled={openIndex >= items.length - 1}
                onClick={() => setOpenItemId(items[openIndex + 1].id)}
              >
                Next →
              </Button>
              <Button
                variant="secondary"
                onClick={() => {
                  setOpenItemId(null);
                  navigateToItem(openItem);
                }}
              >
                View in Library
              </Button>
              <Button
                variant="danger"
                onClick={() => {
                  setOpenItemId(null);
                  setItemPendingRemove(openItem);
                }}
              >
                Remove
              </Button>
            </>
          ) : null
        }
      >
        {openItem ? (
          <div className="flex flex-col gap-3">
            <p className="text-xs text-slate-600 dark:text-slate-400">
              {`Position: ${openIndex + 1} of ${items.length} • ${localDateTime(openItem.message_created_at)}`}
            </p>
            <NoteBox note={openItem.note} />
            <EvidenceMessage
              item={openItem}
              onAnnotate={() => {
                setOpenItemId(null);
                annotateItem(openItem);
              }}
            />
          </div>
        ) : null}
      </Modal>

      <Modal
        isOpen={createOpen}
        onClose={() => {
          if (!busy) closeCreate();
        }}
        busy={busy}
        title="Create Evidence Set"
        footer={
          <FormDialogFooter
            formId={createFormId}
            confirmLabel="Create"
            busyLabel="Creating..."
            busy={busy}
            blank={createName.trim() === ""}
            onCancel={closeCreate}
          />
        }
      >
        <form
          id={createFormId}
          onSubmit={(event) => {
            event.preventDefault();
            void create();
          }}
          className="flex flex-col gap-3"
        >
          <TextField label="Name" value={createName} placeholder="My Evidence Set" autoFocus onChange={setCreateName} />
          <TextAreaField
            label="Description (optional)"
            rows={3}
            value={createDescription}
            placeholder="Optional description..."
            onChange={setCreateDescription}
          />
          {error ? (
            <p role="alert" className="text-sm text-red-600 dark:text-red-400">
              {error}
            </p>
          ) : null}
        </form>
      </Modal>

      <ConfirmDialog
        open={setPendingDelete != null}
        title="Delete Evidence Set"
        description="Delete this evidence set and all items inside it? This cannot be undone."
        destructive
        confirmText={busy ? "Deleting…" : "Delete"}
        cancelText="Cancel"
        busy={busy}
        onConfirm={() => void confirmDeleteSet()}
        onCancel={() => setSetPendingDelete(null)}
      >
        {error ? <p className="text-sm text-red-700 dark:text-red-300">{error}</p> : null}
      </ConfirmDialog>
      <ConfirmDialog
        open={itemPendingRemove != null}
        title="Remove Item"
        description="Remove this message from the evidence set?"
        destructive
        confirmText={busy ? "Removing…" : "Remove"}
        cancelText="Cancel"
        busy={busy}
        onConfirm={() => void confirmRemoveItem()}
        onCancel={() => setItemPendingRemove(null)}
      >
        {error ? <p className="text-sm text-red-700 dark:text-red-300">{error}</p> : null}
      </ConfirmDialog>

      <AnnotationModal
        isOpen={draft != null}
        draft={draft}
        onClose={() => setDraft(null)}
        onSaved={() => setAnnotationCounter((count) => count + 1)}
      />
    </div>
  );
}
