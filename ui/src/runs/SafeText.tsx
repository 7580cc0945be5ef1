// Imported and model-written text: shown as plain text (React escapes it); never as HTML.
export default function SafeText({ text }: { text: string; markdown?: boolean }) {
  return <div className="whitespace-pre-wrap break-words">{text}</div>;
}
