// The model-improvement lifecycle strip: seven linked steps with their status, and the recommended next one.
// It reloads its summary on mount, when its page's refresh key changes and on every lifecycle change event.
import { useEffect, useState } from "react";
import { Link, useLocation } from "react-router-dom";
import { Circle, CircleCheck, LoaderCircle } from "lucide-react";
import {
  LIFECYCLE_STEPS,
  currentLifecycleStepId,
  lifecycleStepStatus,
  loadImproveLifecycleSummary,
  recommendedLifecycleStep,
  type ImproveLifecycleSummary,
  type LifecycleStepId,
} from "./improveLifecycle";
import { IMPROVE_LIFECYCLE_CHANGED_EVENT } from "../lib/improveLifecycleCommands";

export interface ImproveLifecycleProps {
  /** A text the page changes when its own data changes, so the strip loads again. */
  refreshKey?: string;
}

const STATUS_UNAVAILABLE = "Status unavailable";

export default function ImproveLifecycle({ refreshKey = "" }: ImproveLifecycleProps) {
  const location = useLocation();
  const [summary, setSummary] = useState<ImproveLifecycleSummary | null>(null);
  const [failed, setFailed] = useState(false);
  // Bumped by the change event and by Retry; together with the refresh key it decides when to load.
  const [eventCount, setEventCount] = useState(0);

  useEffect(() => {
    const onChanged = () => setEventCount((count) => count + 1);
    window.addEventListener(IMPROVE_LIFECYCLE_CHANGED_EVENT, onChanged);
    return () => window.removeEventListener(IMPROVE_LIFECYCLE_CHANGED_EVENT, onChanged);
  }, []);

  useEffect(() => {
    let mounted = true;
    // Every finished load replaces the shown summary: the last to finish wins.
    void (async () => {
      setFailed(false);
      try {
        const loaded = await loadImproveLifecycleSummary();
        if (mounted) setSummary(loaded);
      } catch (error) {
        console.error("Could not load Improve lifecycle summary", error);
        if (mounted) setFailed(true);
      }
    })();
    return () => {
      mounted = false;
    };
  }, [refreshKey, eventCount]);

  const currentId = currentLifecycleStepId(location.pathname, location.search);
  const recommended = recommendedLifecycleStep(summary);
  const statusLabel = (id: LifecycleStepId) => (failed ? STATUS_UNAVAILABLE : lifecycleStepStatus(id, summary).label);

  return (
    <section className="rounded-xl border border-slate-200 bg-white px-3 py-2 dark:border-slate-800 dark:bg-slate-900">
      <nav aria-label="Model improvement lifecycle">
        <ol className="flex flex-wrap gap-1">
          {LIFECYCLE_STEPS.map((step) => {
            const status = lifecycleStepStatus(step.id, summary);
            const current = step.id === currentId;
            return (
              <li key={step.id} className="min-w-0">
                <Link
                  to={step.route}
                  aria-current={current ? "step" : undefined}
                  data-step={step.id}
                  className={`flex items-center gap-2 rounded-lg border px-2 py-1 text-xs ${
                    current
                      ? "border-blue-400 bg-blue-50 text-blue-900 dark:border-blue-600 dark:bg-blue-950/50 dark:text-blue-100"
                      : "border-transparent text-slate-700 hover:bg-slate-100 dark:text-slate-300 dark:hover:bg-slate-800"
                  }`}
                >
                  <StepMarker loading={summary == null && !failed} complete={status.complete} />
                  <span className="flex flex-col leading-tight">
                    <span className="font-semibold">{step.label}</span>
                    <span className="text-slate-600 dark:text-slate-400">{statusLabel(step.id)}</span>
                  </span>
                </Link>
              </li>
            );
          })}
        </ol>
      </nav>
      <div className="mt-1 flex flex-wrap items-center gap-2 text-xs text-slate-600 dark:text-slate-300">
        {recommended == null && failed ? (
          // A failed first load says so, with Retry, instead of loading for ever.
          <>
            <span>Workflow status could not be loaded.</span>
            <button
              type="button"
              aria-label="Retry workflow status"
              onClick={() => setEventCount((count) => count + 1)}
              className="rounded-md px-2 py-0.5 font-medium text-blue-700 hover:bg-blue-50 dark:text-blue-300 dark:hover:bg-blue-950/50"
            >
              Retry
            </button>
          </>
        ) : recommended == null ? (
          <span>Loading workflow status...</span>
        ) : (
          <>
            <span>
              <span className="font-semibold">
                {recommended.id === currentId ? "Current focus" : "Recommended next"}: {recommended.label}
              </span>{" "}
              <span className="text-slate-500 dark:text-slate-400">{statusLabel(recommended.id)}</span>
            </span>
            {recommended.id === currentId ? null : (
              <Link
                to={recommended.route}
                className="rounded-md px-2 py-0.5 font-medium text-blue-700 hover:bg-blue-50 dark:text-blue-300 dark:hover:bg-blue-950/50"
              >
                Continue
              </Link>
            )}
          </>
        )}
      </div>
    </section>
  );
}

function StepMarker({ loading, complete }: { loading: boolean; complete: boolean }) {
  if (loading) {
    return (
      <LoaderCircle
        aria-hidden="true"
        className="h-4 w-4 shrink-0 animate-spin text-slate-400 motion-reduce:animate-none"
      />
    );
  }
  if (complete) {
    return <CircleCheck aria-label="complete" className="h-4 w-4 shrink-0 text-green-600 dark:text-green-400" />;
  }
  return <Circle aria-label="not complete" className="h-4 w-4 shrink-0 text-slate-400" />;
}
