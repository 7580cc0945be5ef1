// The capsule's imported media as a grid: thumbnails fetched only when they come near the view, and a
// full-window preview. Every image, SVG included, is shown through <img> only, so no file's markup runs.
import { useEffect, useRef, useState } from "react";
import { Play, X } from "lucide-react";
import Button from "../components/Button";
import { useWindowedRows, WINDOWED_FROM } from "../hooks/useWindowedRows";
import LoadingIndicator from "../components/LoadingIndicator";
import { getAssetDataUrl, listAssets } from "../lib/knowledgeCommands";
import type { SourceAsset } from "../types/knowledgeTypes";
import { filterAssets, formatAssetSize, isImageAsset, isVideoAsset } from "./mediaAssets";
import { useNearView } from "../hooks/useNearView";
import { FileName } from "../components/ImportedName";
import { failureText } from "../lib/failureText";

export interface MediaAssetsPanelProps {
  selectable?: boolean;
  onSelect?: (asset: SourceAsset) => void;
}

const PROVIDER_FILTERS: ReadonlyArray<[string, string]> = [
  ["all", "All providers"],
  ["chatgpt", "ChatGPT"],
  ["claude", "Claude"],
  ["grok", "Grok"],
];

/** The round badge drawn on video tiles (the Lab's media picker draws it too). */
export function VideoPlayIcon({ className = "" }: { className?: string }) {
  return (
    <span className={`flex h-10 w-10 items-center justify-center rounded-full bg-black/60 text-white ${className}`} aria-hidden="true">
      <Play className="h-5 w-5" />
    </span>
  );
}

function Thumbnail({ asset }: { asset: SourceAsset }) {
  const [ref, near] = useNearView<HTMLDivElement>("240px");
  const [dataUrl, setDataUrl] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const video = isVideoAsset(asset);
  const image = isImageAsset(asset);

  useEffect(() => {
    if (!near || !image) return;
    let current = true;
    getAssetDataUrl(asset.id).then(
      (url) => current && setDataUrl(url),
      () => current && setFailed(true),
    );
    return () => {
      current = false;
    };
  }, [near, image, asset.id]);

  let inner;
  if (!near) inner = <div className="h-full w-full bg-slate-100 dark:bg-slate-800" />;
  else if (video)
    inner = (
      <div className="flex h-full w-full flex-col items-center justify-center gap-1 bg-slate-800 text-xs text-white">
        <VideoPlayIcon />
        <span>Video</span>
      </div>
    );
  else if (failed) inner = <div className="flex h-full w-full items-center justify-center text-xs text-slate-500 dark:text-slate-400">Preview unavailable</div>;
  // An image the browser cannot decode (a corrupt file, an unsupported format) gets the placeholder, not a
  // black square.
  else if (dataUrl)
    inner = (
      <img
        src={dataUrl}
        alt={asset.file_name}
        decoding="async"
        loading="lazy"
        onError={() => setFailed(true)}
        className="h-full w-full object-cover"
      />
    );
  else if (image) inner = <div className="h-full w-full animate-pulse bg-slate-200 dark:bg-slate-700" data-testid="thumbnail-loading" />;
  else inner = <div className="h-full w-full bg-slate-100 dark:bg-slate-800" />;

  return (
    <div ref={ref} className="aspect-square w-full overflow-hidden rounded-md">
      {inner}
    </div>
  );
}

function Preview({ asset, onClose }: { asset: SourceAsset; onClose: () => void }) {
  const [dataUrl, setDataUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    getAssetDataUrl(asset.id).then(
      (url) => current && setDataUrl(url),
      (failure) => current && setError(failureText(failure, { messageOnly: true })),
    );
    return () => {
      current = false;
    };
  }, [asset.id]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  let body;
  if (error) body = <div className="rounded-lg bg-red-900/60 px-3 py-2 text-sm text-red-100">{error}</div>;
  else if (!dataUrl) body = <p className="text-sm text-slate-300">Loading preview...</p>;
  else if (isVideoAsset(asset)) body = <video src={dataUrl} controls className="max-h-[75vh] max-w-full" />;
  else
    body = (
      <img
        src={dataUrl}
        alt={asset.file_name}
        onError={() => setError("Preview unavailable")}
        className="max-h-[75vh] max-w-full object-contain"
      />
    );

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/80 p-4"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
      data-testid="media-preview-backdrop"
    >
      <div role="dialog" aria-modal="true" aria-label={`Preview ${asset.file_name}`} className="flex max-h-full max-w-5xl flex-col gap-3 rounded-xl bg-slate-900 p-4 text-white">
        <div className="flex items-start gap-3">
          <div className="min-w-0">
            <p className="truncate font-semibold">
              <FileName name={asset.file_name} />
            </p>
            <p className="text-xs text-slate-400">
              {asset.mime_type} · {formatAssetSize(asset.size_bytes)}
            </p>
          </div>
          <button type="button" aria-label="Close preview" className="ml-auto rounded p-1 hover:bg-slate-800" onClick={onClose}>
            <X className="h-5 w-5" aria-hidden="true" />
          </button>
        </div>
        <div className="flex min-h-0 items-center justify-center overflow-auto">{body}</div>
      </div>
    </div>
  );
}

// The grid's columns: tiles of at least 9rem with a 0.75rem gap, as many as the width holds.
const TILE_MIN = 144;
const TILE_GAP = 12;

function columnsFor(width: number): number {
  return Math.max(1, Math.floor((width + TILE_GAP) / (TILE_MIN + TILE_GAP)));
}

/** The width of an element, followed as it resizes. */
function useWidth(ref: React.RefObject<HTMLElement | null>, active: boolean): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const element = ref.current;
    if (!active || !element) return;
    const observer = new ResizeObserver((entries) => setWidth(entries[0]?.contentRect.width ?? 0));
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref, active]);
  return width;
}

export default function MediaAssetsPanel({ selectable = false, onSelect }: MediaAssetsPanelProps) {
  const [assets, setAssets] = useState<SourceAsset[]>([]);
  const [provider, setProvider] = useState("all");
  const [search, setSearch] = useState("");
  // Each load is one request number; loading lasts until the answer of the newest one has arrived.
  const [requested, setRequested] = useState(0);
  const [answered, setAnswered] = useState<{ request: number; error: string | null }>({ request: -1, error: null });
  const [previewed, setPreviewed] = useState<SourceAsset | null>(null);
  const request = useRef(0);
  const loading = answered.request !== requested;
  const error = loading ? null : answered.error;

  useEffect(() => {
    const serial = request.current;
    let current = true;
    listAssets(provider === "all" ? null : provider).then(
      (list) => {
        if (!current) return;
        setAssets(list);
        setAnswered({ request: serial, error: null });
      },
      (failure) => current && setAnswered({ request: serial, error: failureText(failure, { messageOnly: true }) }),
    );
    return () => {
      current = false;
    };
  }, [provider, requested]);

  function reload() {
    request.current += 1;
    setRequested(request.current);
  }

  function chooseProvider(value: string) {
    setProvider(value);
    reload();
  }

  const shown = filterAssets(assets, search);
  // Until the first listing has answered, an empty grid means "not known yet".
  const firstLoad = loading && answered.request < 0;

  // A long grid is windowed by rows of tiles; the row holding focus stays in the page.
  const scrollRef = useRef<HTMLDivElement>(null);
  const [focusedIndex, setFocusedIndex] = useState(-1);
  const windowGrid = shown.length > WINDOWED_FROM && typeof ResizeObserver !== "undefined";
  const columns = columnsFor(useWidth(scrollRef, windowGrid && !firstLoad));
  const { windowed, virtualizer } = useWindowedRows({
    count: Math.ceil(shown.length / columns),
    scrollRef,
    estimateSize: 220,
    keep: focusedIndex >= 0 ? [Math.floor(focusedIndex / columns)] : [],
    enabled: windowGrid,
  });

  const tile = (asset: SourceAsset, index: number) => (
    <button
      type="button"
      className="flex w-full flex-col gap-1 rounded-lg border border-slate-200 p-2 text-left hover:border-blue-400 dark:border-slate-700"
      onClick={() => (selectable ? onSelect?.(asset) : setPreviewed(asset))}
      onFocus={() => setFocusedIndex(index)}
      onBlur={() => setFocusedIndex(-1)}
    >
      <Thumbnail key={asset.id} asset={asset} />
      <span className="truncate text-sm font-medium text-slate-900 dark:text-slate-100">
        <FileName name={asset.file_name} />
      </span>
      <span className="text-xs text-slate-500 dark:text-slate-400">
        {asset.source_provider} · {isVideoAsset(asset) ? "video" : "image"} · {formatAssetSize(asset.size_bytes)}
      </span>
      <span className="truncate text-xs text-slate-400 dark:text-slate-500">{asset.source_export ?? asset.source_path}</span>
    </button>
  );

  return (
    <div className="flex h-full min-h-0 flex-col gap-3" data-testid="media-assets-panel">
      <div className="flex flex-wrap items-center gap-2">
        <select
          aria-label="Media provider"
          value={provider}
          onChange={(event) => chooseProvider(event.target.value)}
          className="rounded-lg border border-slate-300 bg-white px-2 py-1.5 text-sm text-slate-900 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100"
        >
          {PROVIDER_FILTERS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <input
          type="search"
          aria-label="Search media"
          placeholder="Search media"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          className="min-w-40 flex-1 rounded-lg border border-slate-300 bg-white px-3 py-1.5 text-sm text-slate-900 placeholder:text-slate-500 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100"
        />
        <Button variant="secondary" disabled={loading} onClick={reload}>
          {loading ? "Loading" : "Refresh"}
        </Button>
      </div>
      {error ? (
        <div role="alert" className="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700 dark:border-red-900 dark:bg-red-950/50 dark:text-red-300">
          {error}
        </div>
      ) : null}
      {firstLoad ? (
        <LoadingIndicator message="Loading media..." />
      ) : shown.length === 0 ? (
        <p className="rounded-lg border border-dashed border-slate-300 p-6 text-center text-sm text-slate-500 dark:border-slate-700 dark:text-slate-400">
          No media assets indexed yet. Import an AI export with images or videos to populate this view.
        </p>
      ) : windowed ? (
        <div ref={scrollRef} className="min-h-0 flex-1 overflow-y-auto">
          <div role="list" aria-label="Media assets" className="relative" style={{ height: virtualizer.getTotalSize() }}>
            {virtualizer.getVirtualItems().map((row) => (
              <div
                key={row.index}
                role="presentation"
                data-index={row.index}
                ref={virtualizer.measureElement}
                className="absolute left-0 top-0 grid w-full gap-3 pb-3"
                style={{ transform: `translateY(${row.start}px)`, gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
              >
                {shown.slice(row.index * columns, (row.index + 1) * columns).map((asset, offset) => (
                  <div role="listitem" key={asset.id}>
                    {tile(asset, row.index * columns + offset)}
                  </div>
                ))}
              </div>
            ))}
          </div>
        </div>
      ) : (
        <div ref={scrollRef} className="min-h-0 overflow-y-auto">
          <ul className="grid grid-cols-[repeat(auto-fill,minmax(9rem,1fr))] gap-3" aria-label="Media assets">
            {shown.map((asset, index) => (
              <li key={asset.id}>{tile(asset, index)}</li>
            ))}
          </ul>
        </div>
      )}
      {previewed ? <Preview asset={previewed} onClose={() => setPreviewed(null)} /> : null}
    </div>
  );
}
