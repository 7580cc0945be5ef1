// Imported and model-written text: Markdown through the safe renderer (raw HTML off, script links dropped), or
// plain text that React escapes.
import MarkdownContent from "../components/MarkdownContent";

export default function SafeText({ text, markdown = false }: { text: string; markdown?: boolean }) {
  if (markdown) return <MarkdownContent content={text} />;
  return <div className="whitespace-pre-wrap break-words">{text}</div>;
}
