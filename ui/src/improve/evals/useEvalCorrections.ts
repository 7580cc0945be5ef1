// Correction examples from failed eval results: each is created from the result's run (which must be loaded),
// and the results already queued are remembered for this visit, so each is queued once.
import { useState } from "react";
import { failureText } from "../../lib/failureText";
import type { ModelRun } from "../../lib/runCommands";
import type { EvalResult } from "../evalModel";
import { createEvalCorrection } from "../../lib/improveLifecycleCommands";
import { runFacts } from "./runFacts";

export function useEvalCorrections(
  runsById: ReadonlyMap<number, ModelRun>,
  setError: (text: string | null) => void,
  setSuccess: (text: string | null) => void,
) {
  const [queued, setQueued] = useState<Set<string>>(new Set());

  const createCorrection = async (result: EvalResult) => {
    const run = runsById.get(result.run_id);
    if (!run) {
      setError(`Run #${result.run_id} is not loaded.`);
      return;
    }
    try {
      await createEvalCorrection({
        eval_result_id: result.id,
        case_id: result.case_id,
        run_id: result.run_id,
        prompt: runFacts(run).prompt,
        failed_response: run.output_text ?? "",
        notes: result.notes || "Created from a failed eval result.",
      });
      setQueued((old) => new Set(old).add(result.id));
      setSuccess("Correction example created and available to the Dataset Builder.");
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  return { queued, createCorrection };
}
