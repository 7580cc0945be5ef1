// Where the Lab's other views mount: the run detail drawer, the Prompt Lab composer, the comparison view and
// the thread timeline. Each receives the page's shared state and actions through `LabPageContext`.
import type { ControlSettings } from "../app/appSettings";
import type { ModelProvider } from "../app/providers";
import type { Message, Project, Session } from "../work/workTypes";
import type { RetrievalSettings } from "./chatTarget";
import type { RetrievalHit } from "./contextPack";
import type { RouteRecord } from "./executeModelRun";
import type { TurnLogInput, TurnLogResult } from "./labTurn";
import type { ModelRun } from "./runCommands";

export interface LabPageContext {
  projects: readonly Project[];
  selectedProjectId: number | null;
  selectedThreadId: number | null;
  selectedSessionId: number | null;
  selectedRunId: number | null;
  selectedGroupId: number | null;
  newSessionOnNextSend: boolean;
  sessions: readonly Session[];
  runs: readonly ModelRun[];
  messages: readonly Message[];
  providers: readonly ModelProvider[];
  settings: ControlSettings;
  retrieval: RetrievalSettings;
  chatRoute: RouteRecord;
  busy: boolean;
  lastHits: readonly RetrievalHit[] | null;
  lastQuery: string | null;
  pendingContent: string;
  /** The Lab's retrieval scope: selected projects and all threads in scope. */
  scope: { project_ids: number[]; thread_ids: number[] };
  setBusy: (busy: boolean) => void;
  setError: (error: string | null) => void;
  selectSession: (sessionId: number | null) => void;
  selectRun: (runId: number | null) => void;
  clearComparison: () => void;
  clearNewSessionFlag: () => void;
  openRun: (runId: number) => void;
  retrieveForText: (text: string) => Promise<RetrievalHit[]>;
  logTurn: (input: TurnLogInput) => Promise<TurnLogResult>;
  /** Reloads messages, sessions, runs, comparison groups and the index status after a logged turn. */
  reloadAfterTurn: (sessionId: number) => Promise<void>;
  reloadRuns: () => Promise<void>;
  reloadComparisons: () => Promise<void>;
}

/** The run detail drawer; "View Session" in it calls `onViewSession`. */
export function RunDrawerMount(_props: { lab: LabPageContext; runId: number | null; open: boolean; onClose: () => void; onViewSession: (sessionId: number) => void }) {
  return null;
}

/** The Prompt Lab composer, shown in the composer frame when the composer mode is `prompt-lab`. */
export function PromptLabComposerMount(_props: { lab: LabPageContext }) {
  return null;
}

/** The comparison view of a selected comparison group; "Back to Chat" calls `onBack`. */
export function ComparisonMount(_props: { lab: LabPageContext; groupId: number; onBack: () => void; onOpenRun: (runId: number) => void }) {
  return null;
}

/** The thread timeline of the Runs view, shown when a thread is selected. */
export function TimelineMount(_props: { lab: LabPageContext; threadId: number }) {
  return null;
}
