// The Prompt Lab's saved-memory preview: 220 ms after the last change of the prompt, the selection or the limits,
// the injection the prompt would get; only the newest request's answer is shown, and none without a thread.
import { useEffect, useRef, useState } from "react";
import { buildInjection } from "../../lib/memoryCommands";
import { stripContextPack, type SavedMemoryInjection } from "../../lib/contextPack";
import type { PackLimits } from "../labTurn";

export const MEMORY_PREVIEW_DELAY_MS = 220;

export function useMemoryPreview(prompt: string, projectId: number | null, threadId: number | null, limits: Pick<PackLimits, "maxSavedMemories" | "maxSavedMemoryChars">) {
  const [memoryPreview, setMemoryPreview] = useState<SavedMemoryInjection | null>(null);
  const [memoryRefreshing, setMemoryRefreshing] = useState(false);
  const previewRequest = useRef(0);
  const { maxSavedMemories, maxSavedMemoryChars } = limits;
  useEffect(() => {
    previewRequest.current += 1;
    const mine = previewRequest.current;
    const timer = window.setTimeout(() => {
      if (threadId == null) {
        setMemoryPreview(null);
        return;
      }
      setMemoryRefreshing(true);
      buildInjection({
        project_id: projectId,
        thread_id: threadId,
        query: stripContextPack(prompt).cleaned,
        max_items: maxSavedMemories,
        max_chars: maxSavedMemoryChars,
        include_cross_thread_memories: true,
      })
        .then(
          (result) => mine === previewRequest.current && setMemoryPreview(result),
          () => mine === previewRequest.current && setMemoryPreview(null),
        )
        .finally(() => mine === previewRequest.current && setMemoryRefreshing(false));
    }, MEMORY_PREVIEW_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [prompt, projectId, threadId, maxSavedMemories, maxSavedMemoryChars]);
  return { memoryPreview, memoryRefreshing };
}
