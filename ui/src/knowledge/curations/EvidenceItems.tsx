// The items of an evidence set, as a list with reordering or as a grid of previews that open one item.
import Button from "../../components/Button";
import EvidenceMessage from "../EvidenceMessage";
import { localDate, localDateTime } from "../../lib/knowledgeLabels";
import type { CurationItemView } from "../../types/knowledgeTypes";

/** The first 200 characters, with "..." when the text is longer. */
export function gridPreview(text: string): string {
  return text.length > 200 ? `${text.slice(0, 200)}...` : text;
}

export function itemTitle(item: CurationItemView): string {
  return `${item.project_name} / ${item.thread_title}`;
}

export function NoteBox({ note }: { note: string | null }) {
  if (!note) return null;
  return (
    <div className="rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-sm dark:border-amber-900 dark:bg-amber-950/40">
      <p className="text-xs font-semibold text-amber-900 dark:text-amber-200">Note</p>
      <p className="whitespace-pre-wrap break-words text-slate-800 dark:text-slate-100">{note}</p>
    </div>
  );
}

interface ItemActions {
  onView: (item: CurationItemView) => void;
  onRemove: (item: CurationItemView) => void;
}

export function EvidenceItemList({
  items,
  busy,
  onMove,
  onAnnotate,
  onView,
  onRemove,
}: ItemActions & {
  items: CurationItemView[];
  busy: boolean;
  onMove: (index: number, offset: number) => void;
  onAnnotate: (item: CurationItemView) => void;
}) {
  return (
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
                onClick={() => onMove(index, -1)}
              >
                ↑
              </Button>
              <Button
                variant="secondary"
                className="px-2 py-1 text-xs"
                aria-label="Move down"
                disabled={index === items.length - 1 || busy}
                onClick={() => onMove(index, 1)}
              >
                ↓
              </Button>
              <Button variant="secondary" className="px-2 py-1 text-xs" onClick={() => onView(item)}>
                View in Library
              </Button>
              <Button variant="secondary" className="px-2 py-1 text-xs" disabled={busy} onClick={() => onRemove(item)}>
                Remove
              </Button>
            </div>
          </div>
          <NoteBox note={item.note} />
          <EvidenceMessage item={item} onAnnotate={() => onAnnotate(item)} />
        </li>
      ))}
    </ol>
  );
}

export function EvidenceItemGrid({ items, onOpen, onView, onRemove }: ItemActions & { items: CurationItemView[]; onOpen: (item: CurationItemView) => void }) {
  return (
    <ol className="grid gap-3 sm:grid-cols-2 xl:grid-cols-3" aria-label="Evidence items">
      {items.map((item, index) => (
        <li key={item.id} className="group relative">
          <button
            type="button"
            onClick={() => onOpen(item)}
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
            <Button variant="secondary" className="px-2 py-0.5 text-xs" onClick={() => onView(item)}>
              View
            </Button>
            <Button variant="secondary" className="px-2 py-0.5 text-xs" onClick={() => onRemove(item)}>
              Remove
            </Button>
          </div>
        </li>
      ))}
    </ol>
  );
}
