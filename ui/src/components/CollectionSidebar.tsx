// The side list of the Library, Projects and Evidence Sets pages: rows with search, create, rename, delete and
// extra row actions, an optional import button and collapsing.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { MoreHorizontal, Plus, Search } from "lucide-react";
import EmptyState from "./EmptyState";
import LoadingIndicator from "./LoadingIndicator";
import { useRovingList } from "../hooks/useRovingList";
import { useWindowedRows } from "../hooks/useWindowedRows";
import TextInputModal from "./TextInputModal";
import ConfirmDialog from "./ConfirmDialog";
import ImportExportDialog from "./ImportExportDialog";
import type { ExportProvider } from "../types/knowledgeTypes";
import { ImportedName } from "./ImportedName";
import { useCollectionEdits } from "./useCollectionEdits";

export interface CollectionItem {
  id: number;
  name: string;
  /** Shown, marked as a placeholder, when `name` is empty; the name itself stays what is stored. */
  placeholderName?: string;
}

export interface CollectionAction {
  label: string;
  onClick?: () => void;
  tone?: "default" | "danger";
  separator?: boolean;
}

export interface CreatePrompt {
  label?: string;
  description?: string;
  initialValue?: string;
}

export interface CollectionSidebarProps<T extends CollectionItem = CollectionItem> {
  title: string;
  items: readonly T[];
  selectedId?: number | null;
  onSelect: (id: number) => void;
  onDelete?: (id: number) => unknown;
  onRename?: (id: number, name: string) => unknown;
  onCreate?: (name: string) => unknown;
  onImport?: (request: { provider: ExportProvider; path: string }) => unknown;
  createPrompt?: CreatePrompt;
  disableActionsFor?: (item: T) => boolean;
  extraActionsFor?: (item: T) => CollectionAction[];
  disableCreate?: boolean;
  emptyIcon?: string;
  emptyTitle?: string;
  emptyDescription?: string;
  /** The list has not answered yet: a loading state stands where the empty state would. */
  loading?: boolean;
  collapsible?: boolean;
  defaultCollapsed?: boolean;
  searchable?: boolean;
  searchPlaceholder?: string;
  mobileFullHeight?: boolean;
}

/** "Evidence Sets" gives "Evidence Set": the title without its last character. */
export function singularOf(title: string): string {
  return title.slice(0, -1);
}

function isSeparator(action: CollectionAction): boolean {
  return action.separator === true || action.label === "---";
}

interface MenuPlace {
  top: number;
  right: number;
  /** Opens upwards from `top` when the window has no room below the trigger. */
  upwards: boolean;
}

const MENU_ROOM = 240;

function placeBelow(trigger: HTMLElement): MenuPlace {
  const box = trigger.getBoundingClientRect();
  const upwards = box.bottom + MENU_ROOM > window.innerHeight && box.top > MENU_ROOM;
  return { top: upwards ? box.top - 4 : box.bottom + 4, right: Math.max(window.innerWidth - box.right, 4), upwards };
}

// A row of a windowed list is moved with a transform, which makes it a stacking context: a menu drawn inside it
// would lie under the rows after it and a click would land on another row. The menu is drawn over the page
// instead, at its trigger, and closes when the list scrolls away from it.
function ActionsMenu({ actions, tabIndex }: { actions: CollectionAction[]; tabIndex?: number }) {
  const [place, setPlace] = useState<MenuPlace | null>(null);
  const open = place != null;
  const menuId = useId();
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  // Opened from the keyboard: the first entry takes focus once the menu is drawn.
  const focusFirst = useRef(false);

  const close = (returnFocus: boolean) => {
    if (returnFocus) buttonRef.current?.focus();
    setPlace(null);
  };
  const openMenu = (fromKeyboard: boolean) => {
    if (!buttonRef.current) return;
    focusFirst.current = fromKeyboard;
    setPlace(placeBelow(buttonRef.current));
  };
  const entries = () => Array.from(menuRef.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);

  useLayoutEffect(() => {
    if (!open || !focusFirst.current) return;
    focusFirst.current = false;
    entries()[0]?.focus({ preventScroll: true });
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: MouseEvent) => {
      const target = event.target instanceof Node ? event.target : null;
      if (target && (buttonRef.current?.contains(target) || menuRef.current?.contains(target))) return;
      setPlace(null);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      close(true);
    };
    const onScroll = (event: Event) => {
      if (event.target instanceof Node && menuRef.current?.contains(event.target)) return;
      setPlace(null);
    };
    const onResize = () => setPlace(null);
    document.addEventListener("mousedown", onPointerDown);
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onResize);
    return () => {
      document.removeEventListener("mousedown", onPointerDown);
      document.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onResize);
    };
  }, [open]);

  const onMenuKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    const items = entries();
    const at = items.indexOf(document.activeElement as HTMLElement);
    const moveTo = (index: number) => {
      event.preventDefault();
      items[(index + items.length) % items.length]?.focus({ preventScroll: true });
    };
    if (event.key === "ArrowDown") moveTo(at + 1);
    else if (event.key === "ArrowUp") moveTo(at < 0 ? -1 : at - 1);
    else if (event.key === "Home") moveTo(0);
    else if (event.key === "End") moveTo(-1);
    else if (event.key === "Tab") {
      event.preventDefault();
      close(true);
    }
  };

  return (
    <div className="relative shrink-0">
      <button
        ref={buttonRef}
        type="button"
        aria-label="Actions"
        title="Actions"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        tabIndex={tabIndex}
        onClick={(event) => {
          event.stopPropagation();
          // A click from the keyboard (Enter or Space) has no pointer position.
          if (open) close(false);
          else openMenu(event.detail === 0);
        }}
        onKeyDown={(event) => {
          if (event.key !== "ArrowDown") return;
          event.preventDefault();
          if (open) entries()[0]?.focus({ preventScroll: true });
          else openMenu(true);
        }}
        className={`rounded p-1 text-slate-600 hover:bg-slate-200 focus:opacity-100 group-hover:opacity-100 dark:text-slate-300 dark:hover:bg-slate-700 ${
          open ? "opacity-100" : "opacity-0"
        }`}
      >
        <MoreHorizontal aria-hidden="true" className="h-4 w-4" />
      </button>
      {place
        ? createPortal(
            <div
              ref={menuRef}
              id={menuId}
              role="menu"
              aria-label="Actions"
              onKeyDown={onMenuKeyDown}
              style={{ top: place.top, right: place.right, transform: place.upwards ? "translateY(-100%)" : undefined }}
              className="fixed z-40 min-w-[10rem] rounded-lg border border-slate-200 bg-white py-1 text-left shadow-lg dark:border-slate-700 dark:bg-slate-900"
            >
              {actions.map((action, index) =>
                isSeparator(action) ? (
                  <div key={`separator-${index}`} role="separator" className="my-1 border-t border-slate-200 dark:border-slate-700" />
                ) : (
                  <button
                    key={`${action.label}-${index}`}
                    type="button"
                    role="menuitem"
                    tabIndex={-1}
                    onClick={(event) => {
                      event.stopPropagation();
                      // Focus goes back to the trigger first, so a dialog the entry opens gives it back there.
                      close(true);
                      action.onClick?.();
                    }}
                    className={`block w-full px-3 py-1.5 text-left text-sm hover:bg-slate-100 focus:bg-slate-100 focus:outline-none dark:hover:bg-slate-800 dark:focus:bg-slate-800 ${
                      action.tone === "danger" ? "text-red-700 dark:text-red-300" : "text-slate-800 dark:text-slate-100"
                    }`}
                  >
                    {action.label}
                  </button>
                ),
              )}
            </div>,
            document.body,
          )
        : null}
    </div>
  );
}

/** The create, rename, delete and import dialogs of the side list. */
function CollectionDialogs<T extends CollectionItem>({
  edits,
  singular,
  createPrompt,
  onImport,
}: {
  edits: ReturnType<typeof useCollectionEdits<T>>;
  singular: string;
  createPrompt?: CreatePrompt;
  onImport: (provider: ExportProvider, path: string) => unknown;
}) {
  return (
    <>
      <TextInputModal
        isOpen={edits.creating}
        title={`Create ${singular}`}
        label={createPrompt?.label ?? "Name"}
        description={createPrompt?.description}
        initialValue={createPrompt?.initialValue ?? ""}
        confirmLabel="Create"
        busy={edits.createBusy}
        onClose={edits.cancelCreate}
        onConfirm={edits.confirmCreate}
      />
      <ConfirmDialog
        open={edits.renaming != null}
        title={`Rename ${singular}`}
        confirmText="Save"
        cancelText="Cancel"
        onConfirm={edits.submitRename}
        onCancel={edits.cancelRename}
      >
        <input
          type="text"
          aria-label={`${singular} name`}
          placeholder="Enter new name..."
          value={edits.renameText}
          data-autofocus="true"
          onChange={(event) => edits.setRenameText(event.target.value)}
          onKeyDown={(event: ReactKeyboardEvent<HTMLInputElement>) => {
            if (event.key === "Enter") {
              event.preventDefault();
              edits.submitRename();
            }
          }}
          className="w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-900 placeholder:text-slate-500 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100 dark:placeholder:text-slate-400"
        />
      </ConfirmDialog>
      <ConfirmDialog
        open={edits.deleting != null}
        title={`Delete ${singular}?`}
        description={edits.deleting ? `This will permanently delete "${edits.deleting.name}".` : undefined}
        destructive
        confirmText={edits.deleteBusy ? "Deleting…" : "Delete"}
        cancelText="Cancel"
        busy={edits.deleteBusy}
        onConfirm={() => void edits.confirmDelete()}
        onCancel={edits.cancelDelete}
      />
      <ImportExportDialog
        isOpen={edits.importPath != null}
        path={edits.importPath}
        onClose={edits.closeImport}
        onImport={onImport}
      />
    </>
  );
}

export default function CollectionSidebar<T extends CollectionItem>({
  title,
  items,
  selectedId = null,
  onSelect,
  onDelete,
  onRename,
  onCreate,
  onImport,
  createPrompt,
  disableActionsFor,
  extraActionsFor,
  disableCreate = false,
  emptyIcon = "📁",
  emptyTitle = "No items",
  emptyDescription = "Nothing to display yet",
  loading = false,
  collapsible = false,
  defaultCollapsed = false,
  searchable = false,
  searchPlaceholder = "Search...",
  mobileFullHeight = false,
}: CollectionSidebarProps<T>) {
  const singular = singularOf(title);
  const [collapsed, setCollapsed] = useState(defaultCollapsed);
  const [search, setSearch] = useState("");
  const edits = useCollectionEdits<T>({ onCreate, onRename, onDelete, createPrompt, singular });
  const [scrolling, setScrolling] = useState(false);
  const scrollTimer = useRef<number | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const [focusedId, setFocusedId] = useState<number | null>(null);
  useEffect(
    () => () => {
      if (scrollTimer.current != null) window.clearTimeout(scrollTimer.current);
    },
    [],
  );

  const needle = search.toLowerCase();
  const shown = search === "" ? items : items.filter((item) => item.name.toLowerCase().includes(needle));
  // The list is one tab stop: the arrow keys, Home and End move between its rows.
  const shownIds = shown.map((item) => item.id);
  const revealRef = useRef<((index: number) => void) | undefined>(undefined);
  const roving = useRovingList<number>({ keys: shownIds, chosenKey: selectedId, revealIndex: (index) => revealRef.current?.(index) });
  // A long list is windowed; the selected row, the row holding focus and the one that takes Tab stay in the page
  // wherever the view is.
  const { setContainer: setRowsContainer } = roving;
  const keep = [shownIds.indexOf(selectedId ?? -1), shownIds.indexOf(focusedId ?? -1), shownIds.indexOf(roving.activeKey ?? -1)];
  const { windowed, virtualizer } = useWindowedRows({ count: shown.length, scrollRef, estimateSize: 36, keep });
  useEffect(() => {
    revealRef.current = windowed ? (index) => virtualizer.scrollToIndex(index, { align: "auto" }) : undefined;
  });

  const rowActions = (item: T): CollectionAction[] => {
    const locked = disableActionsFor?.(item) ?? false;
    const actions: CollectionAction[] = [];
    if (onRename && !locked) {
      actions.push({ label: "Rename", onClick: () => edits.startRename(item) });
    }
    actions.push(...(extraActionsFor?.(item) ?? []));
    if (onDelete && !locked) actions.push({ label: "Delete", tone: "danger", onClick: () => edits.startDelete(item) });
    return actions;
  };

  const renderRow = (item: T) => {
    const actions = rowActions(item);
    const selected = item.id === selectedId;
    return (
      <div
        className={`group flex items-center gap-1 rounded-lg pr-1 ${
          selected
            ? "bg-blue-50 text-blue-900 dark:bg-blue-950 dark:text-blue-100"
            : "text-slate-800 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800"
        }`}
        onFocus={() => setFocusedId(item.id)}
        onBlur={(event) => {
          if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocusedId(null);
        }}
      >
        <button
          type="button"
          aria-current={selected ? "true" : undefined}
          {...roving.rowProps(item.id)}
          onClick={() => onSelect(item.id)}
          className="min-w-0 flex-1 px-2 py-1.5 text-left text-sm"
        >
          {item.name.trim() === "" && item.placeholderName ? (
            <span className="line-clamp-2 break-words italic opacity-80">{item.placeholderName}</span>
          ) : (
            <span className="line-clamp-2 break-words">
              <ImportedName text={item.name} />
            </span>
          )}
        </button>
        {actions.length > 0 ? <ActionsMenu actions={actions} tabIndex={roving.innerTabIndex(item.id)} /> : null}
      </div>
    );
  };

  if (collapsible && collapsed) {
    return (
      <aside
        aria-label={title}
        className="flex items-center justify-between gap-2 rounded-lg border border-slate-200 bg-white px-3 py-2 dark:border-slate-800 dark:bg-slate-900 md:w-12 md:flex-col md:px-1"
      >
        <span className="text-sm font-semibold text-slate-800 dark:text-slate-100 md:[writing-mode:vertical-rl]">{title}</span>
        <button
          type="button"
          title={`Expand ${title}`}
          onClick={() => setCollapsed(false)}
          className="rounded px-2 py-1 text-xs font-medium text-blue-700 hover:bg-blue-50 dark:text-blue-300 dark:hover:bg-blue-950"
        >
          Expand
        </button>
      </aside>
    );
  }

  return (
    <aside
      aria-label={title}
      className={`flex w-full shrink-0 flex-col rounded-xl border border-slate-200 bg-white dark:border-slate-800 dark:bg-slate-900 md:w-72 ${
        mobileFullHeight ? "min-h-[60vh] md:min-h-0" : ""
      }`}
    >
      <div className="flex items-center justify-between gap-2 border-b border-slate-200 px-3 py-2 dark:border-slate-800">
        <div className="min-w-0">
          <h2 className="truncate text-sm font-semibold text-slate-900 dark:text-slate-100">{title}</h2>
          <p className="text-xs text-slate-600 dark:text-slate-400">{`${shown.length}${shown.length === 1 ? " item" : " items"}`}</p>
        </div>
        <div className="flex items-center gap-1">
          {onImport ? (
            <button
              type="button"
              title="Import AI export"
              aria-label="Import AI export"
              onClick={() => void edits.startImport()}
              className="flex items-center gap-1 rounded px-2 py-1 text-xs font-medium text-slate-800 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800"
            >
              <span aria-hidden="true" className="text-base leading-none">
                📥
              </span>
              Import
            </button>
          ) : null}
          {collapsible ? (
            <button
              type="button"
              title={`Collapse ${title}`}
              aria-label={`Collapse ${title}`}
              onClick={() => setCollapsed(true)}
              className="rounded px-1.5 py-1 text-sm text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800"
            >
              ←
            </button>
          ) : null}
        </div>
      </div>
      {searchable ? (
        <div className="relative border-b border-slate-200 px-3 py-2 dark:border-slate-800">
          <Search aria-hidden="true" className="pointer-events-none absolute left-5 top-1/2 h-4 w-4 -translate-y-1/2 text-slate-400" />
          <input
            type="search"
            aria-label={`Search ${title.toLowerCase()}`}
            placeholder={searchPlaceholder}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            className="w-full rounded-lg border border-slate-300 bg-white py-1.5 pl-8 pr-2 text-sm text-slate-900 placeholder:text-slate-500 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100 dark:placeholder:text-slate-400"
          />
        </div>
      ) : null}
      {onCreate && !disableCreate ? (
        <div className="border-b border-slate-200 px-3 py-2 dark:border-slate-800">
          <button
            type="button"
            onClick={edits.startCreate}
            className="inline-flex w-full items-center justify-center gap-1 rounded-lg bg-blue-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-blue-700"
          >
            <Plus aria-hidden="true" className="h-4 w-4" />
            {`New ${singular}`}
          </button>
        </div>
      ) : null}
      <div
        ref={scrollRef}
        className="relative min-h-0 flex-1 overflow-y-auto p-2"
        onScroll={() => {
          setScrolling(true);
          if (scrollTimer.current != null) window.clearTimeout(scrollTimer.current);
          scrollTimer.current = window.setTimeout(() => setScrolling(false), 1000);
        }}
      >
        {loading && items.length === 0 ? (
          <div className="p-4">
            <LoadingIndicator compact message={`Loading ${title.toLowerCase()}...`} />
          </div>
        ) : shown.length === 0 ? (
          search !== "" ? (
            <EmptyState compact icon="🔍" title="No results" description={`No items match "${search}"`} />
          ) : (
            <EmptyState compact icon={emptyIcon} title={emptyTitle} description={emptyDescription} />
          )
        ) : windowed ? (
          <ul ref={setRowsContainer} aria-label={title} className="relative" style={{ height: virtualizer.getTotalSize() }}>
            {virtualizer.getVirtualItems().map((row) => (
              <li
                key={shown[row.index].id}
                data-index={row.index}
                ref={virtualizer.measureElement}
                className="absolute left-0 top-0 w-full pb-1"
                style={{ transform: `translateY(${row.start}px)` }}
              >
                {renderRow(shown[row.index])}
              </li>
            ))}
          </ul>
        ) : (
          <ul ref={setRowsContainer} aria-label={title} className="flex flex-col gap-1">
            {shown.map((item) => (
              <li key={item.id}>{renderRow(item)}</li>
            ))}
          </ul>
        )}
        {scrolling ? (
          <div
            aria-hidden="true"
            className="pointer-events-none absolute inset-y-0 right-0 w-2 bg-gradient-to-l from-slate-300/70 to-transparent dark:from-slate-600/70"
          />
        ) : null}
      </div>

      <CollectionDialogs
        edits={edits}
        singular={singular}
        createPrompt={createPrompt}
        onImport={(provider, path) => onImport?.({ provider, path })}
      />
    </aside>
  );
}
