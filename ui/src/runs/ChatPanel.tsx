// The Lab's conversation view: chat controls, the retrieved sources, the conversation with each answer's
// provenance, and the composer frame.
import { ArrowDown, ChevronDown, ChevronUp, Copy, ExternalLink } from "lucide-react";
import { useLayoutEffect, useRef, useState, type Dispatch, type ReactNode, type SetStateAction } from "react";
import Button from "../components/Button";
import ProgressBar from "../components/ProgressBar";
import StatusBanner from "../components/StatusBanner";
import { indexLagText, type IndexLag } from "../lib/longWork";
import type { ModelProvider } from "../lib/providers";
import MessageBubble from "../work/MessageBubble";
import type { Message } from "../types/workTypes";
import { OFFLINE_TARGET, resultCountFromInput, retrievalSummaryText, type ChatTarget, type RetrievalSettings } from "./chatTarget";
import type { RetrievalHit } from "../lib/contextPack";
import type { ResponseProvenance } from "./responseProvenance";
import SafeText from "./SafeText";

export interface IndexStatusView {
  indexed_docs?: number;
  db_messages?: number;
  needs_rebuild?: boolean;
}

export interface ChatPanelProps {
  providers: readonly ModelProvider[];
  target: ChatTarget;
  targetLabel: string;
  remoteBlocked: boolean;
  onTargetChange: (targetId: string) => void;
  onModelChange: (model: string) => void;
  onRefreshProviders: () => void;
  retrieval: RetrievalSettings;
  onRetrievalChange: (settings: RetrievalSettings) => void;
  indexStatus: IndexStatusView | null;
  /** The index is behind the capsule (catching up or rebuilding); null when it is level or not known. */
  indexLag?: IndexLag | null;
  rebuilding: boolean;
  onRebuild: () => void;
  busy: boolean;
  error: string | null;
  onStop: () => void;
  lastHits: readonly RetrievalHit[] | null;
  lastQuery: string | null;
  sourcesShown: boolean;
  onToggleSources: () => void;
  onInsertHits: (hits: readonly RetrievalHit[]) => void;
  onOpenSource: (hit: RetrievalHit) => void;
  messages: readonly Message[];
  provenance: ReadonlyMap<number, ResponseProvenance>;
  onOpenRun: (runId: number) => void;
  onRegenerate: (id: number) => void;
  onCreateProposal: (id: number) => void;
  onSaveAsMemory: (id: number) => void;
  onUseAsContext: (id: number) => void;
  composerLabel: string;
  composerHeading: string;
  composer: ReactNode;
}

function when(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : `${date.toLocaleTimeString()} ${date.toLocaleDateString()}`;
}

const smallInput =
  "rounded-md border border-slate-300 bg-white px-2 py-1 text-sm text-slate-900 disabled:opacity-50 dark:border-slate-600 dark:bg-slate-950 dark:text-slate-100";

export default function ChatPanel(props: ChatPanelProps) {
  const [controlsOpen, setControlsOpen] = useState(false);
  const [composerOpen, setComposerOpen] = useState(true);
  const [sourcesCollapsed, setSourcesCollapsed] = useState(false);
  const [selectedCards, setSelectedCards] = useState<number[]>([]);
  const [countText, setCountText] = useState(String(props.retrieval.topK));
  const listRef = useRef<HTMLDivElement>(null);
  const [nearBottom, setNearBottom] = useState(true);
  const { retrieval, lastHits } = props;
  const hits = lastHits ?? [];

  const [countFor, setCountFor] = useState(props.retrieval.topK);
  if (countFor !== props.retrieval.topK) {
    setCountFor(props.retrieval.topK);
    setCountText(String(props.retrieval.topK));
  }
  // Whether the user was within 96 px of the bottom, as of their own last scroll; a change of the list's height
  // (Controls or a composer opening above or below it) is no scroll of theirs and keeps the list pinned.
  const pinnedRef = useRef(true);
  const measuredHeight = useRef<number | null>(null);
  useLayoutEffect(() => {
    pinnedRef.current = nearBottom;
    const list = listRef.current;
    if (list != null && nearBottom) list.scrollTop = list.scrollHeight;
  }, [props.messages, nearBottom]);

  // An answer that arrived during a send is said by screen readers: the newest answer when the send began is
  // kept, and a different one when the send is over is the new answer.
  const newestAnswer = props.messages.findLast((message) => message.role === "assistant") ?? null;
  const [answerBeforeSend, setAnswerBeforeSend] = useState<{ sending: boolean; id: number | null }>({ sending: false, id: null });
  const [answerAnnouncement, setAnswerAnnouncement] = useState("");
  if (props.busy !== answerBeforeSend.sending) {
    if (!props.busy && newestAnswer != null && newestAnswer.id !== answerBeforeSend.id) {
      const words = newestAnswer.content.trim();
      setAnswerAnnouncement(`Answer received: ${words.length > 200 ? `${words.slice(0, 200)}…` : words}`);
    }
    setAnswerBeforeSend({ sending: props.busy, id: newestAnswer?.id ?? null });
  }

  useLayoutEffect(() => {
    const list = listRef.current;
    if (list == null || typeof ResizeObserver === "undefined") return;
    measuredHeight.current = list.clientHeight;
    const observer = new ResizeObserver(() => {
      measuredHeight.current = list.clientHeight;
      if (pinnedRef.current) list.scrollTop = list.scrollHeight;
    });
    observer.observe(list);
    return () => observer.disconnect();
  }, []);

  const onScroll = () => {
    const list = listRef.current;
    if (list == null) return;
    if (measuredHeight.current !== list.clientHeight) {
      // The scroll a resize caused, before the resize observer has seen it.
      measuredHeight.current = list.clientHeight;
      if (pinnedRef.current) list.scrollTop = list.scrollHeight;
      return;
    }
    const near = list.scrollHeight - list.scrollTop - list.clientHeight <= 96;
    pinnedRef.current = near;
    setNearBottom(near);
  };
  const showResults = retrieval.enabled && props.sourcesShown && hits.length > 0;

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3" data-testid="chat-panel">
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <button
          type="button"
          className="rounded-md border border-slate-300 px-2 py-1 dark:border-slate-600"
          title={controlsOpen ? "Hide chat controls" : "Show chat controls"}
          onClick={() => setControlsOpen((open) => !open)}
        >
          Controls
        </button>
        <span className="font-medium" data-testid="target-label">
          {props.targetLabel}
        </span>
        {controlsOpen ? (
          <>
            <span className="text-slate-500 dark:text-slate-400">Retrieval {retrievalSummaryText(retrieval)}</span>
            <span className="text-slate-500 dark:text-slate-400">
              {props.indexLag != null ? "Index catching up" : props.indexStatus?.needs_rebuild ? "Index stale" : "Index healthy"}
            </span>
          </>
        ) : null}
        {props.remoteBlocked ? <span className="rounded bg-amber-100 px-2 py-0.5 text-amber-900 dark:bg-amber-900/40 dark:text-amber-200">Remote blocked</span> : null}
        {props.busy ? (
          <Button variant="danger" title="Stop current model response" onClick={props.onStop}>
            Stop
          </Button>
        ) : null}
        <Button variant="secondary" className="ml-auto" onClick={props.onToggleSources}>
          Sources {hits.length}
        </Button>
      </div>

      {controlsOpen ? <ChatControls {...props} countText={countText} onCountTextChange={setCountText} /> : null}

      {props.error != null ? <StatusBanner tone="error">{props.error}</StatusBanner> : null}

      {props.sourcesShown ? (
        <SourcesSection
          hits={hits}
          lastHits={lastHits}
          lastQuery={props.lastQuery}
          busy={props.busy}
          indexLag={props.indexLag ?? null}
          collapsed={sourcesCollapsed}
          onCollapsedToggle={() => setSourcesCollapsed((c) => !c)}
          onInsertHits={props.onInsertHits}
          onOpenSource={props.onOpenSource}
        />
      ) : null}

      <div ref={listRef} onScroll={onScroll} className="relative flex min-h-40 flex-1 flex-col gap-2 overflow-auto" data-testid="conversation">
        {props.messages.length === 0 && !showResults ? (
          <div className="m-auto text-center">
            <p className="font-medium">No lab runs logged yet</p>
            <p className="text-sm text-slate-500 dark:text-slate-400">Select a thread, compose a prompt run, and its evidence will be logged here.</p>
          </div>
        ) : null}
        {showResults ? (
          <RetrievalResults
            hits={hits}
            lastQuery={props.lastQuery}
            selectedCards={selectedCards}
            onSelectedCardsChange={setSelectedCards}
            onInsertHits={props.onInsertHits}
            onOpenSource={props.onOpenSource}
          />
        ) : null}
        {props.messages.map((message) => (
          <MessageBubble
            key={message.id}
            testId="lab-message"
            id={message.id}
            role={message.role}
            content={message.content}
            timestamp={message.created_at}
            provenance={props.provenance.get(message.id) ?? null}
            onOpenRun={props.onOpenRun}
            onRegenerate={props.onRegenerate}
            onCreateProposal={props.onCreateProposal}
            onSaveAsMemory={props.onSaveAsMemory}
            onUseAsContext={props.onUseAsContext}
          />
        ))}
      </div>
      {!nearBottom ? (
        <Button variant="secondary" className="self-center" onClick={() => setNearBottom(true)}>
          <ArrowDown className="mr-1 inline h-4 w-4" aria-hidden="true" />
          Scroll to Bottom
        </Button>
      ) : null}

      <p role="status" aria-live="polite" className="sr-only" data-testid="lab-answer-announcement">
        {answerAnnouncement}
      </p>
            {/* Kept at the bottom of the work area while it scrolls (Controls open in a short window), so Send stays in reach. */}
      <section className="sticky bottom-0 z-10 rounded-lg border border-slate-200 bg-white p-3 dark:border-slate-800 dark:bg-slate-900">
        {composerOpen ? (
          <>
            <div className="mb-2 flex items-center justify-between">
              <h2 className="text-sm font-medium">{props.composerHeading}</h2>
              <button type="button" title="Collapse composer" aria-label="Collapse composer" onClick={() => setComposerOpen(false)}>
                <ChevronDown className="h-4 w-4" aria-hidden="true" />
              </button>
            </div>
            {props.composer}
          </>
        ) : (
          <Button variant="secondary" onClick={() => setComposerOpen(true)}>
            {props.composerLabel}
          </Button>
        )}
      </section>
    </div>
  );
}

/**
 * The model, retrieval and index controls. A fieldset keeps its min-content width: as wrapping flex items the
 * three move to the next line where a grid column would let one overlap the next.
 */
function ChatControls(props: ChatPanelProps & { countText: string; onCountTextChange: (text: string) => void }) {
  const { retrieval, countText, onCountTextChange } = props;
  const enabled = props.providers.filter((provider) => provider.enabled);
  const offline = props.target.targetId === OFFLINE_TARGET;
  return (
    <div className="flex flex-wrap gap-3 rounded-lg border border-slate-200 bg-white p-3 text-sm dark:border-slate-800 dark:bg-slate-900" data-testid="chat-controls">
      <fieldset className="flex flex-1 basis-44 flex-col gap-1">
        <legend className="font-medium">Model</legend>
        <select aria-label="Chat provider" className={smallInput} value={props.target.targetId} disabled={props.busy} onChange={(event) => props.onTargetChange(event.target.value)}>
          <option value={OFFLINE_TARGET}>Log only</option>
          {enabled.map((provider) => (
            <option key={provider.id} value={provider.id}>
              {provider.label}
            </option>
          ))}
        </select>
        <input aria-label="Model" placeholder="model" className={smallInput} value={props.target.model} disabled={props.busy || offline} onChange={(event) => props.onModelChange(event.target.value)} />
        <Button variant="secondary" onClick={props.onRefreshProviders}>
          Refresh
        </Button>
      </fieldset>
      <fieldset className="flex flex-1 basis-44 flex-col gap-1">
        <legend className="font-medium">Retrieval</legend>
        <Button variant="secondary" onClick={() => props.onRetrievalChange({ ...retrieval, enabled: !retrieval.enabled })}>
          {retrieval.enabled ? "On" : "Off"}
        </Button>
        <select aria-label="Retrieval mode" className={smallInput} value={retrieval.mode} disabled={!retrieval.enabled} onChange={(event) => props.onRetrievalChange({ ...retrieval, mode: event.target.value as RetrievalSettings["mode"] })}>
          <option value="lexical">Lexical</option>
          <option value="hybrid">Hybrid</option>
          <option value="semantic_only">Semantic</option>
        </select>
        <input
          aria-label="Result count"
          type="number"
          min={1}
          max={50}
          className={smallInput}
          value={countText}
          disabled={!retrieval.enabled}
          onChange={(event) => {
            onCountTextChange(event.target.value);
            props.onRetrievalChange({ ...retrieval, topK: resultCountFromInput(event.target.value) });
          }}
          onBlur={() => onCountTextChange(String(retrieval.topK))}
        />
        <label className="flex items-center gap-1">
          <input type="checkbox" checked={retrieval.autoInsert} disabled={!retrieval.enabled} onChange={(event) => props.onRetrievalChange({ ...retrieval, autoInsert: event.target.checked })} />
          Auto-insert
        </label>
      </fieldset>
      <fieldset className="flex flex-1 basis-44 flex-col gap-1">
        <legend className="font-medium">Index</legend>
        <span>{props.indexStatus != null ? `${props.indexStatus.indexed_docs ?? 0}/${props.indexStatus.db_messages ?? 0} docs` : "No status"}</span>
        {props.indexLag != null ? (
          <span className="flex flex-col gap-1 text-xs" data-testid="lab-index-lag">
            {indexLagText(props.indexLag)}
            <ProgressBar label="Index progress" done={props.indexLag.done} total={props.indexLag.total} />
          </span>
        ) : props.rebuilding ? (
          <ProgressBar label="Index progress" />
        ) : null}
        <Button variant="secondary" onClick={props.onRebuild} disabled={props.rebuilding}>
          {props.rebuilding ? "Rebuilding..." : "Rebuild"}
        </Button>
      </fieldset>
    </div>
  );
}

/** The last retrieval's sources above the conversation, each with a way to its message. */
function SourcesSection({
  hits,
  lastHits,
  lastQuery,
  busy,
  indexLag,
  collapsed,
  onCollapsedToggle,
  onInsertHits,
  onOpenSource,
}: {
  hits: readonly RetrievalHit[];
  lastHits: readonly RetrievalHit[] | null;
  lastQuery: string | null;
  busy: boolean;
  indexLag: IndexLag | null;
  collapsed: boolean;
  onCollapsedToggle: () => void;
  onInsertHits: ChatPanelProps["onInsertHits"];
  onOpenSource: ChatPanelProps["onOpenSource"];
}) {
  return (
    <section className="rounded-lg border border-slate-200 bg-white p-3 text-sm dark:border-slate-800 dark:bg-slate-900" aria-label="Sources">
      <div className="flex items-center gap-2">
        <button type="button" title={collapsed ? "Expand Sources" : "Collapse Sources"} aria-label={collapsed ? "Expand Sources" : "Collapse Sources"} onClick={onCollapsedToggle}>
          {collapsed ? <ChevronDown className="h-4 w-4" aria-hidden="true" /> : <ChevronUp className="h-4 w-4" aria-hidden="true" />}
        </button>
        <span className="font-medium">Sources</span>
        <span>{hits.length}</span>
        <Button variant="secondary" className="ml-auto" onClick={() => onInsertHits(hits)} disabled={hits.length === 0}>
          Insert
        </Button>
      </div>
      {!collapsed ? (
        <div className="mt-2 flex max-h-64 flex-col gap-2 overflow-auto">
          {lastQuery != null ? <div className="text-xs text-slate-500 dark:text-slate-400">Query: {lastQuery}</div> : null}
          {busy ? <div>Searching...</div> : null}
          {lastHits == null ? <div className="text-slate-500 dark:text-slate-400">Ask a question to retrieve sources</div> : hits.length === 0 ? (
            <div className="text-slate-500 dark:text-slate-400">
              {indexLag != null ? `No sources found yet. ${indexLagText(indexLag)}` : "No sources found"}
            </div>
          ) : null}
          {hits.map((hit) => (
            <div key={hit.message_id} className="rounded border border-slate-200 p-2 dark:border-slate-700">
              <div className="flex items-center gap-2 text-xs text-slate-500 dark:text-slate-400">
                <span>{hit.project_name}</span>
                <span>{hit.thread_title}</span>
                <span>
                  P: {hit.project_id} T: {hit.thread_id} M: {hit.message_id}
                </span>
                <button type="button" title="Go to source message" aria-label="Go to source message" onClick={() => onOpenSource(hit)}>
                  <ExternalLink className="h-3 w-3" aria-hidden="true" />
                </button>
              </div>
              <SafeText markdown text={hit.content ?? ""} />
              <div className="text-xs text-slate-500 dark:text-slate-400">
                {when(hit.created_at ?? "")} · Score: {(hit.score ?? 0).toFixed(2)}
              </div>
            </div>
          ))}
        </div>
      ) : null}
    </section>
  );
}

/** The retrieval's results as cards to pick from; the picked ones are inserted together. */
function RetrievalResults({
  hits,
  lastQuery,
  selectedCards,
  onSelectedCardsChange,
  onInsertHits,
  onOpenSource,
}: {
  hits: readonly RetrievalHit[];
  lastQuery: string | null;
  selectedCards: number[];
  onSelectedCardsChange: Dispatch<SetStateAction<number[]>>;
  onInsertHits: ChatPanelProps["onInsertHits"];
  onOpenSource: ChatPanelProps["onOpenSource"];
}) {
  return (
    <section className="rounded-lg border border-slate-200 bg-white p-3 text-sm dark:border-slate-800 dark:bg-slate-900" aria-label="Retrieval Results">
      <h2 className="font-medium">Retrieval Results</h2>
      <p className="text-xs text-slate-500 dark:text-slate-400">
        Query: "{lastQuery ?? ""}" · {hits.length} {hits.length === 1 ? "result" : "results"}
      </p>
      <div className="mt-2 flex flex-col gap-2">
        {hits.map((hit) => {
          const selected = selectedCards.includes(hit.message_id);
          return (
            <div
              key={hit.message_id}
              role="button"
              tabIndex={0}
              aria-pressed={selected}
              onClick={() => onSelectedCardsChange((ids) => (selected ? ids.filter((id) => id !== hit.message_id) : [...ids, hit.message_id]))}
              onKeyDown={(event) => {
                if (event.key === " " || event.key === "Enter") {
                  event.preventDefault();
                  onSelectedCardsChange((ids) => (selected ? ids.filter((id) => id !== hit.message_id) : [...ids, hit.message_id]));
                }
              }}
              className={`cursor-pointer rounded border p-2 ${selected ? "border-blue-500 bg-blue-50 dark:bg-blue-950/40" : "border-slate-200 dark:border-slate-700"}`}
            >
              <div className="flex items-center gap-2 text-xs">
                <span className="font-medium">{hit.thread_title}</span>
                <span className="text-slate-500 dark:text-slate-400">{hit.project_name}</span>
                <span className="text-slate-500 dark:text-slate-400">
                  Project: {hit.project_id} Thread: {hit.thread_id} Message: {hit.message_id}
                </span>
                <span className="text-slate-500 dark:text-slate-400">{when(hit.created_at ?? "")}</span>
                <button
                  type="button"
                  className="ml-auto"
                  title="Copy content"
                  aria-label="Copy content"
                  onClick={(event) => {
                    event.stopPropagation();
                    void navigator.clipboard?.writeText(hit.content ?? "").catch(() => undefined);
                  }}
                >
                  <Copy className="h-3 w-3" aria-hidden="true" />
                </button>
                <button
                  type="button"
                  title="Navigate to source"
                  aria-label="Navigate to source"
                  onClick={(event) => {
                    event.stopPropagation();
                    onOpenSource(hit);
                  }}
                >
                  <ExternalLink className="h-3 w-3" aria-hidden="true" />
                </button>
              </div>
              <SafeText markdown text={hit.content ?? ""} />
            </div>
          );
        })}
      </div>
      {selectedCards.length > 0 ? (
        <Button
          className="mt-2"
          onClick={() => {
            onInsertHits(hits.filter((hit) => selectedCards.includes(hit.message_id)));
            onSelectedCardsChange([]);
          }}
        >
          Insert {selectedCards.length} {selectedCards.length === 1 ? "source" : "sources"}
        </Button>
      ) : null}
    </section>
  );
}
