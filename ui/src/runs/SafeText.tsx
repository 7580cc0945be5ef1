// Imported and model-written text: Markdown through the safe renderer (raw HTML off, script links dropped), or
// plain text that React escapes. The rendered element is kept per text, so a conversation that re-renders does
// not parse every earlier message again.
import { useMemo } from "react";
import MarkdownContent from "../components/MarkdownContent";

export default function SafeText({ text, markdown = false }: { text: string; markdown?: boolean }) {
  return useMemo(
    () => (markdown ? <MarkdownContent content={text} /> : <div className="whitespace-pre-wrap break-words">{text}</div>),
    [text, markdown],
  );
}
