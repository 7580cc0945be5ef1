// A router link drawn like the shared secondary button (a button inside a link would be invalid markup).
export const LINK_BUTTON_CLASSES = [
  "inline-flex items-center justify-center gap-2 rounded-lg px-3 py-2 text-sm font-medium",
  "bg-slate-100 text-slate-900 hover:bg-slate-200 dark:bg-slate-800 dark:text-slate-100 dark:hover:bg-slate-700",
  "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500 focus-visible:ring-offset-2 dark:focus-visible:ring-offset-slate-950",
].join(" ");
