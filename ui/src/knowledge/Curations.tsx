// Evidence Sets: create, rename and delete sets; read a set's messages as a list or a grid, reorder and remove
// them, open them in their threads, and annotate the set and its items.
import { useId, useState } from "react";
import { useNavigate, useParams } from "react-router-dom";
import { LayoutGrid, List } from "lucide-react";
import Button from "../components/Button";
import EmptyState from "../components/EmptyState";
import LoadingIndicator from "../components/LoadingIndicator";
import FormDialogFooter from "../components/FormDialogFooter";
import Modal from "../components/Modal";
import StatusBanner from "../components/StatusBanner";
import { TextAreaField, TextField } from "../components/fields";
import AnnotationModal, { type AnnotationDraft } from "../work/AnnotationModal";
import AnnotationsPanel from "../work/AnnotationsPanel";
import CollectionSidebar from "../components/CollectionSidebar";
import ConfirmDialog from "../components/ConfirmDialog";
import EvidenceMessage from "./EvidenceMessage";
import { localDateTime, messageRouteBase } from "../lib/knowledgeLabels";
import type { Curation, CurationItemView } from "../types/knowledgeTypes";
import { useStoredProjects } from "./projectList";
import { useEvidenceSets } from "./curations/useEvidenceSets";
import { EvidenceItemGrid, EvidenceItemList, NoteBox, itemTitle } from "./curations/EvidenceItems";

export { moveItem } from "./curations/useEvidenceSets";
export { gridPreview } from "./curations/EvidenceItems";

type ViewMode = "list" | "grid";

export default function Curations() {
  const navigate = useNavigate();
  const { curationId: routeId } = useParams();
  const projects = useStoredProjects();

  const evidence = useEvidenceSets(routeId);
  const { sets, selectedId, setSelectedId, selected, items, busy, setsLoad, itemsLoad, pageErrors, actionErrorOf, forgetActionError, moveBy, rename } =
    evidence;
  const [viewMode, setViewMode] = useState<ViewMode>("list");
  const [openItemId, setOpenItemId] = useState<number | null>(null);
  const [createOpen, setCreateOpen] = useState(false);
  const [createName, setCreateName] = useState("");
  const [createDescription, setCreateDescription] = useState("");
  const [setPendingDelete, setSetPendingDelete] = useState<Curation | null>(null);
  const [itemPendingRemove, setItemPendingRemove] = useState<CurationItemView | null>(null);
  const [draft, setDraft] = useState<AnnotationDraft | null>(null);
  const [annotationCounter, setAnnotationCounter] = useState(0);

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

  const closeCreate = () => {
    setCreateOpen(false);
    setCreateName("");
    setCreateDescription("");
  };

  const create = async () => {
    if (await evidence.create(createName, createDescription)) closeCreate();
  };

  const confirmDeleteSet = async () => {
    if (setPendingDelete && (await evidence.deleteSet(setPendingDelete.id))) setSetPendingDelete(null);
  };

  const openCreate = () => {
    forgetActionError("create");
    setCreateOpen(true);
  };
  const askDeleteSet = (set: Curation) => {
    forgetActionError("delete");
    setSetPendingDelete(set);
  };
  const askRemoveItem = (item: CurationItemView) => {
    forgetActionError("remove");
    setItemPendingRemove(item);
  };

  const confirmRemoveItem = async () => {
    if (itemPendingRemove && (await evidence.removeItem(itemPendingRemove.id))) setItemPendingRemove(null);
  };

  const annotateItem = (item: CurationItemView) =>
    setDraft({ targetType: "curation_item", targetId: item.id, defaultTitle: itemTitle(item), kind: "annotation" });

  const openIndex = openItemId == null ? -1 : items.findIndex((item) => item.id === openItemId);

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
        onCreate={openCreate}
        onRename={rename}
        onDelete={(id) => {
          const set = sets.find((candidate) => candidate.id === id);
          if (set) askDeleteSet(set);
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
          <EvidenceItemList
            items={items}
            busy={busy}
            onMove={(index, offset) => void moveBy(index, offset)}
            onAnnotate={annotateItem}
            onView={navigateToItem}
            onRemove={askRemoveItem}
          />
        ) : (
          <EvidenceItemGrid items={items} onOpen={(item) => setOpenItemId(item.id)} onView={navigateToItem} onRemove={askRemoveItem} />
        )}
      </section>

      <EvidenceItemViewer
        items={items}
        openIndex={openIndex}
        onShow={setOpenItemId}
        onView={navigateToItem}
        onRemove={askRemoveItem}
        onAnnotate={annotateItem}
      />

      <CreateEvidenceSetDialog
        isOpen={createOpen}
        busy={busy}
        name={createName}
        onNameChange={setCreateName}
        description={createDescription}
        onDescriptionChange={setCreateDescription}
        error={actionErrorOf("create")}
        onCreate={() => void create()}
        onClose={closeCreate}
      />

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
        {actionErrorOf("delete") ? <p className="text-sm text-red-700 dark:text-red-300">{actionErrorOf("delete")}</p> : null}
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
        {actionErrorOf("remove") ? <p className="text-sm text-red-700 dark:text-red-300">{actionErrorOf("remove")}</p> : null}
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

/** One evidence item read in full, with Previous and Next through the set. */
function EvidenceItemViewer({
  items,
  openIndex,
  onShow,
  onView,
  onRemove,
  onAnnotate,
}: {
  items: CurationItemView[];
  openIndex: number;
  onShow: (itemId: number | null) => void;
  onView: (item: CurationItemView) => void;
  onRemove: (item: CurationItemView) => void;
  onAnnotate: (item: CurationItemView) => void;
}) {
  const openItem = openIndex >= 0 ? items[openIndex] : null;
  return (
    <Modal
      isOpen={openItem != null}
      onClose={() => onShow(null)}
      size="xl"
      title={openItem ? itemTitle(openItem) : ""}
      footer={
        openItem ? (
          <>
            <Button variant="secondary" disabled={openIndex <= 0} onClick={() => onShow(items[openIndex - 1].id)}>
              ← Previous
            </Button>
            <Button
              variant="secondary"
              disabled={openIndex >= items.length - 1}
              onClick={() => onShow(items[openIndex + 1].id)}
            >
              Next →
            </Button>
            <Button
              variant="secondary"
              onClick={() => {
                onShow(null);
                onView(openItem);
              }}
            >
              View in Library
            </Button>
            <Button
              variant="danger"
              onClick={() => {
                onShow(null);
                onRemove(openItem);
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
              onShow(null);
              onAnnotate(openItem);
            }}
          />
        </div>
      ) : null}
    </Modal>
  );
}

/** The new set's name and description; it cannot be dismissed while the create runs. */
function CreateEvidenceSetDialog({
  isOpen,
  busy,
  name,
  onNameChange,
  description,
  onDescriptionChange,
  error,
  onCreate,
  onClose,
}: {
  isOpen: boolean;
  busy: boolean;
  name: string;
  onNameChange: (name: string) => void;
  description: string;
  onDescriptionChange: (description: string) => void;
  error: string | null | undefined;
  onCreate: () => void;
  onClose: () => void;
}) {
  const createFormId = useId();
  return (
    <Modal
      isOpen={isOpen}
      onClose={() => {
        if (!busy) onClose();
      }}
      busy={busy}
      title="Create Evidence Set"
      footer={
        <FormDialogFooter
          formId={createFormId}
          confirmLabel="Create"
          busyLabel="Creating..."
          busy={busy}
          blank={name.trim() === ""}
          onCancel={onClose}
        />
      }
    >
      <form
        id={createFormId}
        onSubmit={(event) => {
          event.preventDefault();
          onCreate();
        }}
        className="flex flex-col gap-3"
      >
        <TextField label="Name" value={name} placeholder="My Evidence Set" autoFocus onChange={onNameChange} />
        <TextAreaField
          label="Description (optional)"
          rows={3}
          value={description}
          placeholder="Optional description..."
          onChange={onDescriptionChange}
        />
        {error ? (
          <p role="alert" className="text-sm text-red-600 dark:text-red-400">
            {error}
          </p>
        ) : null}
      </form>
    </Modal>
  );
}
