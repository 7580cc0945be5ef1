// The provenance of the conversation's answers, linked again whenever its messages or runs are reloaded. An
// answer whose provenance did not change keeps the object it had, so its memoised bubble (and its Markdown) is
// not rendered again by every reload of a turn. Linked during the render that brings the new lists, without a
// state update of its own: that would render the whole page a second time for each reload.
import { useMemo, useState } from "react";
import type { Message } from "../../types/workTypes";
import { keepUnchangedProvenance, linkAnswersToRuns, type ResponseProvenance } from "../responseProvenance";
import type { ModelRun } from "../../lib/runCommands";

type Linker = (messages: readonly Message[], runs: readonly ModelRun[]) => ReadonlyMap<number, ResponseProvenance>;

/** Links lists to their provenance, keeping each entry of the last lists it linked that did not change. */
function provenanceLinker(): Linker {
  let previous: ReadonlyMap<number, ResponseProvenance> = new Map();
  return (messages, runs) => {
    previous = keepUnchangedProvenance(previous, linkAnswersToRuns(messages, runs));
    return previous;
  };
}

export function useAnswerProvenance(messages: readonly Message[], runs: readonly ModelRun[]): ReadonlyMap<number, ResponseProvenance> {
  const [link] = useState(provenanceLinker);
  return useMemo(() => link(messages, runs), [link, messages, runs]);
}
