// One Lab turn asks some reads more than once for the same text: the composer's memory preview, the preview
// dialog and the turn itself each ask for the saved-memory injection, and the dialog and the turn each retrieve.
// Between writes the rows are the same, so the answer is too: the latest answer is given again while no command
// that may write has been sent or answered since it was asked, on the same bridge. A failed read is asked again.
import { writeGeneration } from "../lib/sharedReads";

interface Asked<T> {
  key: string;
  generation: number;
  bridge: unknown;
  answer: Promise<T>;
}

export function reusedBetweenWrites<A, T>(read: (args: A) => Promise<T>): (args: A) => Promise<T> {
  let last: Asked<T> | null = null;
  return (args) => {
    const key = JSON.stringify(args);
    const bridge = window.__QUILLMARK_IPC__;
    const generation = writeGeneration();
    if (last == null || last.key !== key || last.generation !== generation || last.bridge !== bridge) {
      const asked: Asked<T> = { key, generation, bridge, answer: read(args) };
      asked.answer.catch(() => {
        if (last === asked) last = null;
      });
      last = asked;
    }
    // Every caller gets a copy of its own: the Lab keeps and reshapes what it is given.
    return last.answer.then((answer) => structuredClone(answer));
  };
}
