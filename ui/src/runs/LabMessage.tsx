// One message of the Lab conversation with the provenance of an answer and the message actions.
import SafeText from "./SafeText";
import type { ResponseProvenance } from "./responseProvenance";

export interface LabMessageProps {
  id: number;
  role: string;
  content: string;
  timestamp: string;
  provenance: ResponseProvenance | null;
  onOpenRun: (runId: number) => void;
  onRegenerate: (id: number) => void;
  onCreateProposal: (id: number) => void;
  onSaveAsMemory: (id: number) => void;
  onUseAsContext: (id: number) => void;
}

const actionClass = "rounded px-1.5 py-0.5 text-xs text-slate-600 hover:bg-slate-200 dark:text-slate-300 dark:hover:bg-slate-700";

export default function LabMessage(props: LabMessageProps) {
  const assistant = props.role.toLowerCase() === "assistant";
  const provenance = props.provenance;
  return (
    <article
      className={`rounded-lg border p-3 text-sm ${assistant ? "border-slate-200 bg-white dark:border-slate-700 dark:bg-slate-900" : "border-blue-200 bg-blue-50 dark:border-blue-900 dark:bg-blue-950/40"}`}
      data-testid="lab-message"
      data-message-id={props.id}
      data-role={props.role}
    >
      <header className="mb-1 flex items-center justify-between text-xs text-slate-500 dark:text-slate-400">
        <span className="font-medium capitalize">{props.role}</span>
        <time>{props.timestamp}</time>
      </header>
      <SafeText markdown text={props.content} />
      {provenance != null ? (
        <div className="mt-2 flex flex-wrap gap-x-3 text-xs text-slate-500 dark:text-slate-400" data-testid="answer-provenance">
          <span>Run #{provenance.run_id}</span>
          <span>{provenance.status}</span>
          <span>{[provenance.provider, provenance.model].filter(Boolean).join(" / ") || provenance.mode}</span>
          {provenance.duration_ms != null ? <span>{provenance.duration_ms} ms</span> : null}
          <span>{provenance.source_count} sources</span>
          <span>{provenance.context_source_count} in pack</span>
          <span>{provenance.saved_memory_count} memories</span>
          {provenance.error_text ? <span className="text-red-600 dark:text-red-400">{provenance.error_text}</span> : null}
        </div>
      ) : null}
      <footer className="mt-2 flex flex-wrap gap-1">
        {provenance != null ? (
          <button type="button" className={actionClass} onClick={() => props.onOpenRun(provenance.run_id)}>
            Open Run
          </button>
        ) : null}
        <button type="button" className={actionClass} onClick={() => props.onRegenerate(props.id)}>
          Regenerate
        </button>
        {assistant ? (
          <button type="button" className={actionClass} onClick={() => props.onCreateProposal(props.id)}>
            Create Proposal
          </button>
        ) : null}
        <button type="button" className={actionClass} onClick={() => props.onSaveAsMemory(props.id)}>
          Save as Memory
        </button>
        <button type="button" className={actionClass} onClick={() => props.onUseAsContext(props.id)}>
          Use as Context
        </button>
      </footer>
    </article>
  );
}
