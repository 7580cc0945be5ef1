// Where the Lab's other views mount: the run detail drawer, the Prompt Lab composer, the comparison view and
// the thread timeline. Each receives the page's shared state and actions through `LabPageContext`.
import { useNavigate } from "react-router-dom";
import type { ControlSettings } from "../lib/appSettings";
import type { ModelProvider } from "../lib/providers";
import type { Message, Project, Session } from "../types/workTypes";
import type { RetrievalSettings } from "./chatTarget";
import type { RetrievalHit } from "../lib/contextPack";
import type { RouteRecord } from "../lib/executeModelRun";
import type { TurnLogInput, TurnLogResult } from "./labTurn";
import type { ModelRun } from "../lib/runCommands";
import RunDetailDrawer from "./runDrawer/RunDetailDrawer";
import PromptLabComposer from "./promptLab/PromptLabComposer";
import type { PromptLabFieldsState } from "./promptLab/promptLabFields";
import ComparisonView from "./comparison/ComparisonView";
import RunTimeline from "./timeline/RunTimeline";
import MediaAssetsPanel from "../work/MediaAssetsPanel";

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
  /** The pack of the last hits becomes the pending composer content ("Attach context pack"). */
  attachContextPack: () => void;
  setPendingContent: (content: string) => void;
  /**
   * The Prompt Lab composer registers its send here (null to unregister); Regenerate in the Prompt Lab mode sends
   * the message's text through it, as a Prompt Lab turn without a bundle.
   */
  registerPromptLabSend: (send: ((text: string) => Promise<void>) | null) => void;
  /** The "context attached" flag, the pack of hits with the chat limits, and the shown comparison group. */
  contextAttached: boolean;
  packOfHits: (hits: readonly RetrievalHit[], query: string | null) => string;
  selectGroup: (groupId: number | null) => void;
}

/** The run detail drawer; "View Session" in it calls `onViewSession`. */
export function RunDrawerMount(props: { lab: LabPageContext; runId: number | null; open: boolean; onClose: () => void; onViewSession: (sessionId: number) => void }) {
  return <RunDetailDrawer open={props.open} runId={props.runId} onClose={props.onClose} onSelectSession={props.onViewSession} />;
}

/** The Prompt Lab composer, shown in the composer frame when the composer mode is `prompt-lab`. */
export function PromptLabComposerMount({ lab, fields }: { lab: LabPageContext; fields?: PromptLabFieldsState }) {
  return (
    <PromptLabComposer
      lab={lab}
      fields={fields}
      renderMediaPicker={(onSelect) => (
        <MediaAssetsPanel
          selectable
          onSelect={(asset) =>
            // Only these five fields travel into the prompt and the run; the asset's source path stays out.
            onSelect({ id: asset.id, file_name: asset.file_name, mime_type: asset.mime_type, stored_path: asset.stored_path, source_provider: asset.source_provider })
          }
        />
      )}
      onComparisonLogged={(result) => {
        const firstRun = result.run_ids[0];
        lab.selectRun(firstRun);
        lab.selectGroup(result.run_group_id);
        lab.openRun(firstRun);
      }}
    />
  );
}

/** The comparison view of a selected comparison group; "Back to Chat" calls `onBack`. */
export function ComparisonMount(props: { lab: LabPageContext; groupId: number; onBack: () => void; onOpenRun: (runId: number) => void }) {
  return <ComparisonView key={props.groupId} groupId={props.groupId} onBack={props.onBack} onOpenRun={props.onOpenRun} />;
}

/** The thread timeline of the Runs view, shown when a thread is selected. */
export function TimelineMount({ lab, threadId }: { lab: LabPageContext; threadId: number }) {
  const navigate = useNavigate();
  return (
    <RunTimeline
      threadId={threadId}
      sessions={lab.sessions}
      runs={lab.runs}
      onOpenRun={lab.openRun}
      onOpenProposals={(proposalId) => navigate(proposalId != null ? `/proposals?proposalId=${proposalId}` : "/proposals")}
    />
  );
}
