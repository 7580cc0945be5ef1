// A message that carries a context pack at its head (the Lab stores a user's question that way) reads as the
// question: the pack is taken off the shown text and kept behind a closed disclosure that names what it holds
// and opens to the pack as text. The stored content itself stays as it is.
import { PACK_CLOSE, parseContextPack, stripContextPack, type PackDocument } from "../lib/contextPack";
import { packSourceCount } from "./PackSources";

export interface LeadingPack {
  /** The message without its pack. */
  text: string;
  /** The pack as text: its document laid out when it reads as one, else as stored. */
  packText: string;
  sourceCount: number | null;
}

/** The pack at the head of a message and the text after it; null without one, or when the pack never closes. */
export function splitLeadingPack(content: string): LeadingPack | null {
  const { payload, rawPack } = parseContextPack(content);
  if (rawPack == null || !content.includes(PACK_CLOSE)) return null;
  return {
    text: stripContextPack(content).cleaned,
    packText: payload != null ? JSON.stringify(payload, null, 2) : rawPack,
    sourceCount: payload != null ? packSourceCount(payload as Partial<PackDocument>) : null,
  };
}

export function contextPackLabel(sourceCount: number | null): string {
  if (sourceCount == null) return "Context pack";
  return `Context pack · ${sourceCount} ${sourceCount === 1 ? "source" : "sources"}`;
}

export default function ContextPackDisclosure({ pack }: { pack: LeadingPack }) {
  return (
    <details className="mb-2 rounded-lg border border-slate-200 bg-slate-50 text-xs dark:border-slate-700 dark:bg-slate-800/50" data-testid="context-pack">
      <summary className="cursor-pointer px-2 py-1 font-medium text-slate-700 dark:text-slate-200">{contextPackLabel(pack.sourceCount)}</summary>
      <pre className="max-h-64 overflow-auto whitespace-pre-wrap break-words border-t border-slate-200 p-2 font-mono text-slate-700 dark:border-slate-700 dark:text-slate-200">{pack.packText}</pre>
    </details>
  );
}
