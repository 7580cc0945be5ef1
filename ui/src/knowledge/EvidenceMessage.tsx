// One evidence item's message: role, time and the text as safe Markdown, with a small menu to annotate the
// item or copy the text.
import { useEffect, useRef, useState } from "react";
import MarkdownContent from "../components/MarkdownContent";
import { localDateTime } from "../lib/knowledgeLabels";
import type { CurationItemView } from "../types/knowledgeTypes";

export default function EvidenceMessage({ item, onAnnotate }: { item: CurationItemView; onAnnotate: () => void }) {
  const [menuOpen, setMenuOpen] = useState(false);
  const wrapperRef = useRef<HTMLDivElement>(null);
  const fromUser = item.role.toLowerCase() === "user";

  useEffect(() => {
    if (!menuOpen) return;
    const onPointerDown = (event: MouseEvent) => {
      if (wrapperRef.current && event.target instanceof Node && !wrapperRef.current.contains(event.target)) setMenuOpen(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") setMenuOpen(false);
    };
    document.addEventListener("mousedown", onPointerDown);
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("mousedown", onPointerDown);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, [menuOpen]);

  const copy = async () => {
    setMenuOpen(false);
    try {
      await navigator.clipboard.writeText(item.content);
    } catch (failure) {
      console.error("Failed to copy message:", failure);
    }
  };

  return (
    <div className={`group flex ${fromUser ? "justify-end" : "justify-start"}`}>
      <div
        className={`relative max-w-[90%] rounded-xl border px-3 py-2 text-sm ${
          fromUser
            ? "border-blue-200 bg-blue-50 text-slate-900 dark:border-blue-900 dark:bg-blue-950/60 dark:text-slate-100"
            : "border-slate-200 bg-white text-slate-900 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100"
        }`}
      >
        <div className="mb-1 flex items-center justify-between gap-3 text-xs text-slate-600 dark:text-slate-400">
          <span className="font-semibold uppercase tracking-wide">{item.role}</span>
          <span>{localDateTime(item.message_created_at)}</span>
        </div>
        <MarkdownContent content={item.content} />
        <div ref={wrapperRef} className="absolute right-1 top-1">
          <button
            type="button"
            title="More options"
            aria-label="More curation message options"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((open) => !open)}
            className={`rounded bg-white/80 px-1.5 text-sm text-slate-700 hover:bg-slate-200 focus:opacity-100 group-hover:opacity-100 dark:bg-slate-900/80 dark:text-slate-200 dark:hover:bg-slate-700 ${
              menuOpen ? "opacity-100" : "opacity-0"
            }`}
          >
            ⋯
          </button>
          {menuOpen ? (
            <div
              role="menu"
              className="absolute right-0 z-20 mt-1 min-w-[10rem] rounded-lg border border-slate-200 bg-white py-1 shadow-lg dark:border-slate-700 dark:bg-slate-900"
            >
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setMenuOpen(false);
                  onAnnotate();
                }}
                className="block w-full px-3 py-1.5 text-left text-sm text-slate-800 hover:bg-slate-100 dark:text-slate-100 dark:hover:bg-slate-800"
              >
                <span aria-hidden="true">✎ </span>Annotate
              </button>
              <button
                type="button"
                role="menuitem"
                onClick={() => void copy()}
                className="block w-full px-3 py-1.5 text-left text-sm text-slate-800 hover:bg-slate-100 dark:text-slate-100 dark:hover:bg-slate-800"
              >
                <span aria-hidden="true">📋 </span>Copy Content
              </button>
            </div>
          ) : null}
        </div>
      </div>
    </div>
  );
}
