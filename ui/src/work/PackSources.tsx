// The sources of a context pack, as the composer's pack box and the preview dialog list them.
import type { PackDocument } from "../lib/contextPack";

export function packSourceCount(pack: Partial<PackDocument> | null | undefined): number {
  if (typeof pack?.source_count === "number") return pack.source_count;
  return Array.isArray(pack?.selected_sources) ? pack.selected_sources.length : 0;
}

export default function PackSources({ pack, limit }: { pack: Partial<PackDocument>; limit?: number }) {
  const sources = Array.isArray(pack.selected_sources) ? pack.selected_sources : [];
  if (sources.length === 0) return <p className="text-xs text-slate-500 dark:text-slate-400">No context sources in this pack.</p>;
  return (
    <ol className="flex flex-col gap-2">
      {sources.slice(0, limit ?? sources.length).map((source) => (
        <li key={`${source.rank}-${source.message_id}`} className="rounded border border-slate-200 p-2 text-xs dark:border-slate-700">
          <div className="font-medium">
            Source {source.rank}: p{source.project_id} / t{source.thread_id} / m{source.message_id}
          </div>
          <div className="text-slate-500 dark:text-slate-400">
            {source.created_at ?? "unknown time"} | score {typeof source.score === "number" ? source.score.toFixed(4) : "-"}
          </div>
          <p className="mt-1 whitespace-pre-wrap break-words">{source.snippet !== "" && source.snippet != null ? source.snippet : "(no snippet)"}</p>
        </li>
      ))}
    </ol>
  );
}
