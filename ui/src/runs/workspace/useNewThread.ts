// The Lab's "Create Thread" dialog: the project it creates in, and the write, which lists that project's
// threads again and selects the new one before the dialog closes.
import { useState, type Dispatch } from "react";
import { failureText } from "../../lib/failureText";
import { createThread } from "../../work/workCommands";
import type { Project } from "../../types/workTypes";
import type { SelectionAction } from "./labSelection";
import type { LabLists } from "./useLabLists";

export function useNewThread(lists: Pick<LabLists, "loadThreadsOf">, dispatch: Dispatch<SelectionAction>, setError: (text: string | null) => void) {
  const [newThreadFor, setNewThreadFor] = useState<Project | null>(null);
  const [creatingThread, setCreatingThread] = useState(false);

  const createNewThread = async (title: string) => {
    const project = newThreadFor;
    if (project == null || title.trim() === "" || creatingThread) return;
    setCreatingThread(true);
    try {
      const thread = await createThread(project.id, title.trim());
      await lists.loadThreadsOf(project.id);
      dispatch({ type: "threadCreated", projectId: project.id, threadId: thread.id });
      setNewThreadFor(null);
    } catch (failure) {
      setError(failureText(failure, { messageOnly: true }));
    } finally {
      setCreatingThread(false);
    }
  };

  return { newThreadFor, setNewThreadFor, creatingThread, createNewThread };
}
