// The saved memory the composer's text would have injected: read again a moment after the text or the role
// changes, never while a send is under way (its turn reads the saved memory of its text itself).
import { useEffect, useMemo, useState } from "react";
import { stripContextPack, type SavedMemoryInjection } from "../lib/contextPack";
import { buildSavedMemoryInjection, type PackLimits } from "./labTurn";
import type { ComposerRole } from "./ChatComposer";

export function useComposerMemory(
  projectId: number | null,
  threadId: number | null,
  limits: PackLimits,
  draft: { text: string; role: ComposerRole; sending: boolean },
) {
  const [memoryPreview, setMemoryPreview] = useState<SavedMemoryInjection | null>(null);
  const [memoryRefreshing, setMemoryRefreshing] = useState(false);

  const refreshMemory = useMemo(
    () =>
      async (forText: string, forRole: ComposerRole): Promise<SavedMemoryInjection | null> => {
        const query = stripContextPack(forText).cleaned;
        if (forRole !== "user" || threadId == null || query === "") {
          setMemoryPreview(null);
          return null;
        }
        setMemoryRefreshing(true);
        try {
          const injection = await buildSavedMemoryInjection({
            project_id: projectId,
            thread_id: threadId,
            query,
            max_items: limits.maxSavedMemories,
            max_chars: limits.maxSavedMemoryChars,
            include_cross_thread_memories: true,
          });
          setMemoryPreview(injection);
          return injection;
        } catch {
          setMemoryPreview(null);
          return null;
        } finally {
          setMemoryRefreshing(false);
        }
      },
    [projectId, threadId, limits.maxSavedMemories, limits.maxSavedMemoryChars],
  );

  // Once the send ends the preview follows the text again (empty after a sent turn, the kept text after a
  // failed one).
  const { text, role, sending } = draft;
  useEffect(() => {
    if (sending) return;
    const timer = setTimeout(() => void refreshMemory(text, role), 220);
    return () => clearTimeout(timer);
  }, [text, role, refreshMemory, sending]);

  return { memoryPreview, memoryRefreshing, refreshMemory };
}
