// The chat composer: what will go to the model, shown before it goes (the context pack in the text, the saved
// memory to be injected, and the preview dialog when the settings ask for it).
import { Bot, User, X } from "lucide-react";
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { Link } from "react-router-dom";
import { failureText } from "../lib/failureText";
import Button from "../components/Button";
import { TextArea } from "../components/fields";
import { packMetadata, parseContextPack, stripContextPack, type PackDocument, type SavedMemoryInjection } from "../lib/contextPack";
import type { PackLimits } from "./labTurn";
import { itemDetail, memoryScopeLabel, previewItems, scopeCounts } from "./memoryPreview";
import PackSources, { packSourceCount } from "../work/PackSources";
import PromptPreviewDialog from "./PromptPreviewDialog";
import { useComposerMemory } from "./useComposerMemory";

export type ComposerRole = "user" | "assistant";

export interface ChatComposerProps {
  projectId: number | null;
  threadId: number | null;
  limits: PackLimits;
  showPreviewBeforeModelCall: boolean;
  busy: boolean;
  remoteBlocked: boolean;
  targetLabel: string;
  pendingContent: string;
  /**
   * Sends the trimmed text; rejects when the turn failed (the text then stays). `onLogged` is called once the
   * message is stored, before the model is asked: the preview closes then, so Stop is in reach.
   */
  onSend: (text: string, role: ComposerRole, onLogged?: () => void) => Promise<void>;
  /** The page's context query: the pack of the hits for a query, or null. */
  runContextQuery: (query: string) => Promise<string | null>;
  onSourcesCleared: () => void;
}

/** The pack in front of the trimmed text, unless the text already holds it. */
export function insertPack(text: string, pack: string): string {
  if (pack === "") return text;
  if (text.includes(pack)) return text;
  const body = text.trim();
  return body !== "" ? `${pack}\n\n${body}` : pack;
}

function downloadJson(fileName: string, value: unknown): void {
  const blob = new Blob([JSON.stringify(value, null, 2)], { type: "application/json" });
  const url = URL.createObjectURL(blob);
  const anchor = document.createElement("a");
  anchor.href = url;
  anchor.download = fileName;
  document.body.appendChild(anchor);
  anchor.click();
  anchor.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

function freshness(sources: ReadonlyArray<{ created_at: string | null }>): string {
  const times = sources.map((source) => source.created_at).filter((time): time is string => typeof time === "string" && time !== "");
  if (times.length === 0) return "source freshness: -";
  const sorted = [...times].sort((a, b) => Date.parse(a) - Date.parse(b));
  return `source freshness: newest ${sorted[sorted.length - 1]} | oldest ${sorted[0]}`;
}

const boxClass = "rounded-lg border border-slate-200 bg-slate-50 p-2 text-xs dark:border-slate-700 dark:bg-slate-800/50";

export default function ChatComposer(props: ChatComposerProps) {
  const { projectId, threadId, limits } = props;
  const [text, setText] = useState("");
  const [role, setRole] = useState<ComposerRole>("user");
  const [sending, setSending] = useState(false);
  const [sourcesInserted, setSourcesInserted] = useState(false);
  const [previewText, setPreviewText] = useState<string | null>(null);
  const composerId = useId();
  // The preview closed after a send: its opener (the Send button or the composer) was disabled by the send, so
  // focus would be lost; the writing goes on in the composer instead.
  const focusComposerOnClose = useRef(false);
  const [note, setNote] = useState("");
  const [packDetails, setPackDetails] = useState(false);
  const [memoryDetails, setMemoryDetails] = useState(false);
  const [editedQuery, setEditedQuery] = useState("");
  const [rerunning, setRerunning] = useState(false);
  const [preparing, setPreparing] = useState(false);
  const [dialog, setDialog] = useState<{ prompt: string } | null>(null);
  const [sendError, setSendError] = useState<string | null>(null);
  const lastPending = useRef("");
  const disabled = props.busy || props.remoteBlocked;
  // The composer is disabled while the answer comes; it takes focus once it can, unless the user has gone on elsewhere.
  useEffect(() => {
    if (dialog != null || disabled || !focusComposerOnClose.current) return;
    focusComposerOnClose.current = false;
    const active = document.activeElement;
    if (active == null || active === document.body) document.getElementById(composerId)?.focus();
  }, [dialog, disabled, composerId]);

  // Pending content from the page goes in front of the text once.
  useEffect(() => {
    const pending = props.pendingContent;
    if (pending.trim() === "" || pending === lastPending.current) return;
    lastPending.current = pending;
    setText((current) => (current.includes(pending) ? current : current.trim() !== "" ? `${pending}\n\n${current.trim()}` : pending));
    setSourcesInserted(true);
  }, [props.pendingContent]);

  const { memoryPreview, memoryRefreshing, refreshMemory } = useComposerMemory(projectId, threadId, limits, { text, role, sending });

  const shownText = previewText ?? text;
  const pack = useMemo(() => parseContextPack(shownText).payload, [shownText]);
  const packQuery = pack?.query ?? "";
  const [queryOfPack, setQueryOfPack] = useState(packQuery);
  if (queryOfPack !== packQuery) {
    setQueryOfPack(packQuery);
    setEditedQuery(packQuery);
  }

  const takePack = (packText: string) => {
    if (packText === "") return;
    const next = insertPack(text, packText);
    setText(next);
    setPreviewText(next);
    setSourcesInserted(true);
  };

  const send = async (content: string) => {
    setSending(true);
    setSendError(null);
    try {
      await props.onSend(content.trim(), role, () => {
        if (dialog != null) focusComposerOnClose.current = true;
        setDialog(null);
      });
      if (dialog != null) focusComposerOnClose.current = true;
      setText("");
      setPreviewText(null);
      setDialog(null);
      if (sourcesInserted) {
        setSourcesInserted(false);
        lastPending.current = "";
        props.onSourcesCleared();
      }
    } catch (failure) {
      // The page shows the failure too, but an open preview covers it: the preview says it as well. The text
      // stays for another try.
      const message = failureText(failure, { messageOnly: true });
      setSendError(message !== "" ? message : "Failed to send message");
    } finally {
      setSending(false);
    }
  };

  const preparePreview = async () => {
    setPreparing(true);
    setNote("");
    let prompt = text;
    try {
      const stripped = stripContextPack(text);
      if (role === "user" && stripped.cleaned !== "" && !stripped.hadPack) {
        const packText = await props.runContextQuery(stripped.cleaned);
        if (packText != null && packText !== "") {
          prompt = insertPack(text, packText);
          setText(prompt);
          setSourcesInserted(true);
        }
      }
      setPreviewText(prompt);
    } catch {
      setNote("Retrieval preview failed.");
      prompt = text;
    }
    await refreshMemory(prompt, role);
    setPreparing(false);
    setSendError(null);
    setDialog({ prompt: prompt.trim() });
  };

  const submit = () => {
    if (text.trim() === "" || sending || disabled) return;
    if (props.showPreviewBeforeModelCall) void preparePreview();
    else void send(text);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      submit();
    }
  };

  const rerunRetrieval = async () => {
    setRerunning(true);
    try {
      const packText = await props.runContextQuery(editedQuery);
      if (packText != null) takePack(packText);
      setNote("Retrieval re-run complete.");
    } catch {
      setNote("Retrieval re-run failed.");
    } finally {
      setRerunning(false);
    }
  };

  const copyMetadata = async () => {
    try {
      await navigator.clipboard.writeText(JSON.stringify(packMetadata(pack), null, 2));
      setNote("Metadata copied.");
    } catch {
      setNote("Copy failed.");
    }
  };

  const exportMetadata = () => {
    downloadJson("context-pack-metadata.json", packMetadata(pack));
    setNote("Metadata exported.");
  };

  const items = previewItems(memoryPreview);
  const scopeLabel = memoryScopeLabel(projectId, threadId);
  const dialogPack = dialog != null ? parseContextPack(dialog.prompt).payload : null;
  const reviewNotes = [props.remoteBlocked ? "Remote provider calls are blocked by Privacy settings." : "", note];

  return (
    <div className="flex flex-col gap-2" data-testid="chat-composer">
      {pack != null ? (
        <ContextPackBox
          pack={pack}
          sourcesInserted={sourcesInserted}
          detailsOpen={packDetails}
          onDetailsToggle={() => setPackDetails((open) => !open)}
          editedQuery={editedQuery}
          onEditedQueryChange={setEditedQuery}
          rerunning={rerunning}
          onRerun={() => void rerunRetrieval()}
          onCopyMetadata={() => void copyMetadata()}
          onExportMetadata={exportMetadata}
          note={note}
        />
      ) : null}

      {role === "user" && threadId != null ? (
        <SavedMemoryBox
          memoryPreview={memoryPreview}
          draftEmpty={stripContextPack(text).cleaned === ""}
          items={items}
          scopeLabel={scopeLabel}
          refreshing={memoryRefreshing}
          detailsOpen={memoryDetails}
          onDetailsToggle={() => setMemoryDetails((open) => !open)}
        />
      ) : null}

      <div className="flex items-end gap-2">
        <button
          type="button"
          className="rounded-md border border-slate-300 p-2 dark:border-slate-600"
          title={role === "user" ? "Switch to Assistant" : "Switch to User"}
          aria-label={role === "user" ? "Switch to Assistant" : "Switch to User"}
          onClick={() => setRole(role === "user" ? "assistant" : "user")}
          disabled={disabled}
        >
          <span aria-hidden="true">{role === "user" ? "👤" : "🤖"}</span>
          {role === "user" ? <User className="sr-only" /> : <Bot className="sr-only" />}
        </button>
        <TextArea
          id={composerId}
          sizeClassName="min-h-20 flex-1"
          ariaLabel={`Message as ${role}`}
          placeholder={`Message as ${role}...`}
          value={text}
          disabled={disabled}
          onChange={(next) => {
            setText(next);
            setPreviewText(null);
          }}
          onKeyDown={onKeyDown}
        />
        <div className="flex flex-col gap-1">
          {sourcesInserted ? (
            <button
              type="button"
              className="rounded p-1 text-slate-500 dark:text-slate-400 hover:bg-slate-100 dark:hover:bg-slate-800"
              title="Clear inserted sources"
              aria-label="Clear inserted sources"
              onClick={() => {
                setText(stripContextPack(text).cleaned);
                setPreviewText(null);
                setSourcesInserted(false);
                lastPending.current = "";
                props.onSourcesCleared();
              }}
            >
              <X className="h-4 w-4" aria-hidden="true" />
            </button>
          ) : null}
          <Button variant="secondary" onClick={() => void preparePreview()} disabled={disabled || preparing || text.trim() === ""}>
            {preparing ? "Preparing..." : "Preview"}
          </Button>
          <Button onClick={submit} disabled={disabled || sending || text.trim() === ""}>
            {sending ? "Sending..." : "Send"}
          </Button>
        </div>
      </div>
      <p className="text-xs text-slate-500 dark:text-slate-400">
        {sourcesInserted ? "📎 Sources inserted · " : ""}Cmd/Ctrl + Enter to send
      </p>

      <PromptPreviewDialog
        isOpen={dialog != null}
        onClose={() => setDialog(null)}
        onConfirm={() => void send(dialog?.prompt ?? text)}
        title="Chat Context Preview"
        confirmLabel="Send Message"
        targetLabel={props.targetLabel || "Chat target"}
        modeLabel={role}
        role={role}
        prompt={dialog?.prompt ?? ""}
        pack={dialogPack}
        memoryPreview={role === "user" ? memoryPreview : null}
        memoryRefreshing={memoryRefreshing}
        memoryScopeLabel={scopeLabel}
        reviewNotes={reviewNotes}
        error={sendError}
        busy={sending}
      />
    </div>
  );
}

/** The context pack in the text: its figures, and on request its sources, its query to run again and its metadata. */
function ContextPackBox({
  pack,
  sourcesInserted,
  detailsOpen,
  onDetailsToggle,
  editedQuery,
  onEditedQueryChange,
  rerunning,
  onRerun,
  onCopyMetadata,
  onExportMetadata,
  note,
}: {
  pack: PackDocument;
  sourcesInserted: boolean;
  detailsOpen: boolean;
  onDetailsToggle: () => void;
  editedQuery: string;
  onEditedQueryChange: (query: string) => void;
  rerunning: boolean;
  onRerun: () => void;
  onCopyMetadata: () => void;
  onExportMetadata: () => void;
  note: string;
}) {
  return (
    <div className={boxClass} data-testid="context-pack-box">
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-medium">Context Pack</span>
        <span>{packSourceCount(pack)} sources</span>
        <span>{pack.retrieval_mode ?? "-"} retrieval</span>
        <span>token est: {pack.token_estimate}</span>
        <span>{sourcesInserted ? "auto-inserted" : "manually inserted"}</span>
        <button type="button" className="ml-auto text-blue-700 underline dark:text-blue-300" onClick={onDetailsToggle}>
          {detailsOpen ? "Hide Details" : "Context Pack Details"}
        </button>
      </div>
      {detailsOpen ? (
        <div className="mt-2 flex flex-col gap-2">
          <div>
            scope: p{pack.scope?.project_ids?.length ?? 0}/t{pack.scope?.thread_ids?.length ?? 0}/s{pack.scope?.session_ids?.length ?? 0}
          </div>
          <div>{freshness(pack.selected_sources ?? [])}</div>
          <div className="flex flex-wrap items-center gap-2">
            <input
              className="min-w-0 flex-1 rounded border border-slate-300 bg-white px-2 py-1 dark:border-slate-600 dark:bg-slate-900"
              aria-label="Edit retrieval query"
              value={editedQuery}
              onChange={(event) => onEditedQueryChange(event.target.value)}
            />
            <Button variant="secondary" onClick={onRerun} disabled={rerunning}>
              {rerunning ? "Re-running..." : "Re-run Retrieval"}
            </Button>
            <Button variant="secondary" onClick={onCopyMetadata}>
              Copy Metadata
            </Button>
            <Button variant="secondary" onClick={onExportMetadata}>
              Export Metadata
            </Button>
          </div>
          {note !== "" ? <div role="status">{note}</div> : null}
          <PackSources pack={pack} />
        </div>
      ) : null}
    </div>
  );
}

/** The saved memory the text would have injected, with each item on request. */
function SavedMemoryBox({
  memoryPreview,
  draftEmpty,
  items,
  scopeLabel,
  refreshing,
  detailsOpen,
  onDetailsToggle,
}: {
  memoryPreview: SavedMemoryInjection | null;
  draftEmpty: boolean;
  items: ReturnType<typeof previewItems>;
  scopeLabel: string;
  refreshing: boolean;
  detailsOpen: boolean;
  onDetailsToggle: () => void;
}) {
  return (
    <div className={boxClass} data-testid="saved-memory-box">
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-medium">Saved Memory</span>
        {memoryPreview == null && draftEmpty ? (
          // Saved memory is chosen per message: an empty draft has none, which says nothing of the last turn's.
          <span>chosen for each message as you type it</span>
        ) : (
          <>
            <span>{memoryPreview?.selected_count === 1 ? "1 item" : `${memoryPreview?.selected_count ?? 0} items`}</span>
            <span>token est: {memoryPreview?.token_estimate ?? 0}</span>
            {memoryPreview?.truncated ? <span>truncated</span> : null}
            <span>{items.length > 0 ? scopeCounts(items) : `no matching saved memory for ${scopeLabel}`}</span>
          </>
        )}
        <span>{refreshing ? "refreshing..." : "ready"}</span>
        <button
          type="button"
          className="ml-auto text-blue-700 underline disabled:opacity-50 dark:text-blue-300"
          disabled={items.length === 0}
          onClick={onDetailsToggle}
        >
          {detailsOpen ? "Hide Details" : "Memory Details"}
        </button>
      </div>
      {detailsOpen && items.length > 0 ? (
        <ul className="mt-2 flex flex-col gap-1">
          {items.map((item) => (
            <li key={item.id}>
              <div className="flex items-center gap-2">
                <span className="font-medium">
                  {item.key} ({[item.type, item.scope].join(", ")})
                </span>
                <Link className="text-blue-700 underline dark:text-blue-300" to={`/memory?itemId=${item.id}`}>
                  Open
                </Link>
              </div>
              <div className="text-slate-500 dark:text-slate-400">{itemDetail(item)}</div>
              <div className="whitespace-pre-wrap break-words">{item.value_preview}</div>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
