// The run detail drawer: everything recorded about one run, in tabs, with the memory ablation replay.
import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useNavigate } from "react-router-dom";
import { X } from "lucide-react";
import {
  appendGroupItem,
  createGroup,
  createRun,
  finishRun,
  getGroupForRun,
  getRun,
  listLogs,
  listSources,
  type ModelRun,
  type RunGroupWithItems,
  type RunLog,
  type RunSource,
} from "../../lib/runCommands";
import { executeModelRun, providerMode } from "../../lib/executeModelRun";
import { loadProviders, type ModelProvider } from "../../lib/providers";
import { loadControlSettings } from "../../lib/appSettings";
import { createInfluenceAssessment } from "../../lib/memoryCommands";
import StatusBanner from "../../components/StatusBanner";
import { runMemorySnapshot, type AblationTarget } from "./memoryAblation";
import { influenceAssessmentRequest, replayWithoutMemory, type Judgment, type ReplayResult } from "./memoryReplay";
import { ComparisonTab, DocumentTab, LineageTab, LogsTab, OverviewTab, RawTab } from "./RunDrawerTabs";
import MemoryTab from "./MemoryTab";
import { failureText } from "../../lib/failureText";

export interface RunDetailDrawerProps {
  open: boolean;
  runId: number | null;
  onClose: () => void;
  onSelectSession?: (sessionId: number) => void;
}

type TabId = "overview" | "comparison" | "request" | "retrieval" | "context" | "memory" | "lineage" | "logs" | "raw";

interface DrawerData {
  run: ModelRun | null;
  logs: RunLog[];
  sources: RunSource[];
  group: RunGroupWithItems | null;
  groupRuns: ModelRun[];
}

const EMPTY: DrawerData = { run: null, logs: [], sources: [], group: null, groupRuns: [] };

async function groupWithRuns(runId: number): Promise<{ group: RunGroupWithItems | null; groupRuns: ModelRun[] }> {
  const group = await getGroupForRun(runId);
  if (!group) return { group: null, groupRuns: [] };
  const runs = await Promise.all(group.items.map((item) => getRun(item.run_id)));
  return { group, groupRuns: runs.filter((run): run is ModelRun => run != null) };
}

export default function RunDetailDrawer({ open, runId, onClose, onSelectSession }: RunDetailDrawerProps) {
  const navigate = useNavigate();
  const [tab, setTab] = useState<TabId>("overview");
  const [data, setData] = useState<DrawerData>(EMPTY);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [replaying, setReplaying] = useState<"all" | number | null>(null);
  const [replay, setReplay] = useState<ReplayResult | null>(null);
  const [replayError, setReplayError] = useState<string | null>(null);
  const [judgmentRecorded, setJudgmentRecorded] = useState(false);
  const [judgmentError, setJudgmentError] = useState<string | null>(null);
  // While a judgment is being recorded its buttons are off and the drawer stays open: a second click would
  // record a second assessment, and closing would hide how the first one ended.
  const [judging, setJudging] = useState(false);
  const judgingRef = useRef(false);
  const panelRef = useRef<HTMLDivElement>(null);
  // Every opening and every other run starts a new generation; answers of an older one are dropped.
  const generation = useRef(0);
  const closeUnlessJudging = useCallback(() => {
    if (!judgingRef.current) onClose();
  }, [onClose]);
  const onCloseRef = useRef(closeUnlessJudging);
  useEffect(() => {
    onCloseRef.current = closeUnlessJudging;
  });

  // Each opening and each other run shows the Overview afresh, before the load's answers arrive.
  const shownKey = open && runId != null ? runId : null;
  const [resetKey, setResetKey] = useState<number | null>(null);
  if (resetKey !== shownKey) {
    setResetKey(shownKey);
    setTab("overview");
    setReplay(null);
    setReplayError(null);
    setReplaying(null);
    setJudgmentRecorded(false);
    setJudgmentError(null);
    setJudging(false);
    setData(EMPTY);
    setError(null);
    setLoading(shownKey != null);
  }

  useEffect(() => {
    generation.current += 1;
    const mine = generation.current;
    if (shownKey == null) return;
    void (async () => {
      try {
        const run = await getRun(shownKey);
        const logs = run ? await listLogs(shownKey) : [];
        const sources = run ? await listSources(shownKey) : [];
        const grouped = run ? await groupWithRuns(shownKey) : { group: null, groupRuns: [] };
        if (generation.current !== mine) return;
        setData({ run, logs, sources, ...grouped });
      } catch (failure) {
        if (generation.current !== mine) return;
        setData(EMPTY);
        setError(failureText(failure, { messageOnly: true }));
      } finally {
        if (generation.current === mine) setLoading(false);
      }
    })();
  }, [shownKey]);

  // Focus moves into the panel on opening and back to where it was on closing.
  useEffect(() => {
    if (!open) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panelRef.current?.focus();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        onCloseRef.current();
      }
    };
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      if (opener?.isConnected) opener.focus();
    };
  }, [open]);

  const startReplay = useCallback(
    async (target: AblationTarget | null) => {
      const run = data.run;
      if (!run || replaying != null) return;
      const mine = generation.current;
      setReplaying(target ? target.id : "all");
      setReplayError(null);
      try {
        const providers = loadProviders();
        const result = await replayWithoutMemory<ModelProvider>(run, target, {
          findProvider: (id) => providers.find((provider) => provider.id === id),
          providerMode,
          allowRemoteProviders: loadControlSettings().privacy.allowRemoteProviders,
          createGroup,
          appendGroupItem,
          createRun,
          finishRun,
          executeModelRun,
          now: () => performance.now(),
        });
        if (generation.current !== mine) return;
        setReplay(result);
        setJudgmentRecorded(false);
        setJudgmentError(null);
        const grouped = await groupWithRuns(result.replayRunId);
        if (generation.current !== mine) return;
        setData((current) => ({ ...current, ...grouped }));
      } catch (failure) {
        if (generation.current === mine) setReplayError(failureText(failure, { messageOnly: true }));
      } finally {
        if (generation.current === mine) setReplaying(null);
      }
    },
    [data.run, replaying],
  );

  const judge = useCallback(
    async (judgment: Judgment) => {
      const run = data.run;
      if (!run || !replay || judgingRef.current || judgmentRecorded) return;
      const mine = generation.current;
      judgingRef.current = true;
      setJudging(true);
      setJudgmentError(null);
      try {
        await createInfluenceAssessment(influenceAssessmentRequest(run.id, replay, judgment));
        if (generation.current === mine) setJudgmentRecorded(true);
      } catch (failure) {
        if (generation.current === mine) setJudgmentError(failureText(failure, { messageOnly: true }));
      } finally {
        judgingRef.current = false;
        if (generation.current === mine) setJudging(false);
      }
    },
    [data.run, replay, judgmentRecorded],
  );

  if (!open) return null;
  const { run } = data;
  const snapshot = run ? runMemorySnapshot(run) : null;
  const tabs: Array<[TabId, string]> = [
    ["overview", "📊 Overview"],
    ["comparison", `⚖️ Comparison (${data.groupRuns.length})`],
    ["request", "📤 Request"],
    ["retrieval", "🔍 Retrieval"],
    ["context", "📦 Context"],
    ["memory", `Memory (${snapshot?.selected_count ?? 0})`],
    ["lineage", "🧬 Lineage"],
    ["logs", `📋 Logs (${data.logs.length})`],
    ["raw", "🔧 Raw"],
  ];
  const title = run?.title || (run ? `Run #${run.id}` : "Run");

  return createPortal(
    <div className="fixed inset-0 z-40 flex justify-end bg-black/40" onClick={(event) => event.target === event.currentTarget && closeUnlessJudging()} data-testid="run-drawer-backdrop">
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        className="flex h-full w-full max-w-3xl flex-col bg-white shadow-xl outline-none dark:bg-slate-900"
      >
        <header className="flex items-start justify-between gap-3 border-b border-slate-200 p-4 dark:border-slate-800">
          <div className="min-w-0">
            <h2 className="truncate text-lg font-semibold text-slate-900 dark:text-slate-100">{title}</h2>
            {run ? (
              <p className="text-xs text-slate-600 dark:text-slate-300">
                <span>Status: </span>
                <span className="font-medium">{run.status}</span>
                <span> · Mode: </span>
                <span className="font-medium">{run.mode}</span>
                {run.model ? (
                  <>
                    <span> · Model: </span>
                    <span className="font-medium">{run.model}</span>
                  </>
                ) : null}
              </p>
            ) : null}
            {run?.session_id != null && onSelectSession ? (
              <button type="button" className="mt-1 text-xs text-blue-600 underline dark:text-blue-400" onClick={() => onSelectSession(run.session_id!)}>
                {`View Session #${run.session_id}`}
              </button>
            ) : null}
          </div>
          <button
            type="button"
            aria-label="Close run details"
            title="Close run details"
            disabled={judging}
            onClick={closeUnlessJudging}
            className="rounded-md p-1 text-slate-500 hover:bg-slate-100 dark:text-slate-300 dark:hover:bg-slate-800"
          >
            <X className="h-5 w-5" aria-hidden="true" />
          </button>
        </header>
        <div role="tablist" aria-label="Run details" className="flex flex-wrap gap-1 border-b border-slate-200 px-3 py-2 dark:border-slate-800">
          {tabs.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              onClick={() => setTab(id)}
              className={`rounded-md px-2 py-1 text-xs font-medium ${
                tab === id ? "bg-blue-600 text-white" : "text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800"
              }`}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto p-4">
          {loading ? (
            <p className="text-sm text-slate-600 dark:text-slate-300">Loading…</p>
          ) : error != null ? (
            <StatusBanner tone="error">
              <strong>Error</strong> {error}
            </StatusBanner>
          ) : !run ? (
            <p className="text-sm text-slate-600 dark:text-slate-300">Run not found.</p>
          ) : (
            <div role="tabpanel">
              {tab === "overview" ? <OverviewTab run={run} /> : null}
              {tab === "comparison" ? <ComparisonTab group={data.group} runs={data.groupRuns} /> : null}
              {tab === "request" ? <DocumentTab title="Request JSON" copyLabel="Copy request_json" text={run.request_json} /> : null}
              {tab === "retrieval" ? <DocumentTab title="Retrieval JSON" copyLabel="Copy retrieval_json" text={run.retrieval_json} /> : null}
              {tab === "context" ? <DocumentTab title="Context Pack" copyLabel="Copy context_pack" text={run.context_pack} pretty={false} /> : null}
              {tab === "memory" ? (
                <MemoryTab
                  run={run}
                  snapshot={snapshot}
                  replaying={replaying}
                  replayError={replayError}
                  replay={replay}
                  judgmentRecorded={judgmentRecorded}
                  judging={judging}
                  judgmentError={judgmentError}
                  onReplay={(target) => void startReplay(target)}
                  onJudge={(judgment) => void judge(judgment)}
                  onOpenComparison={() => setTab("comparison")}
                  onReviewMemory={(id) => {
                    onClose();
                    navigate(`/memory?itemId=${id}`);
                  }}
                />
              ) : null}
              {tab === "lineage" ? <LineageTab run={run} sources={data.sources} /> : null}
              {tab === "logs" ? <LogsTab logs={data.logs} /> : null}
              {tab === "raw" ? <RawTab run={run} /> : null}
            </div>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
