// The provenance of the conversation's answers, linked again whenever its messages or runs are reloaded. An
// answer whose provenance did not change keeps the object it had, so its memoised bubble (and its Markdown) is
// not rendered again by every reload of a turn.
import { useState } from "react";
import type { Message } from "../../work/workTypes";
import { keepUnchangedProvenance, linkAnswersToRuns, type ResponseProvenance } from "../responseProvenance";
import type { ModelRun } from "../runCommands";

interface Linked {
  messages: readonly Message[];
  runs: readonly ModelRun[];
  provenance: ReadonlyMap<number, ResponseProvenance>;
}

export function useAnswerProvenance(messages: readonly Message[], runs: readonly ModelRun[]): ReadonlyMap<number, ResponseProvenance> {
  const [linked, setLinked] = useState<Linked>(() => ({ messages, runs, provenance: linkAnswersToRuns(messages, runs) }));
  if (linked.messages === messages && linked.runs === runs) return linked.provenance;
  const provenance = keepUnchangedProvenance(linked.provenance, linkAnswersToRuns(messages, runs));
  setLinked({ messages, runs, provenance });
  return provenance;
}
