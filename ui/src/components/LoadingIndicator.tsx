export interface LoadingIndicatorProps {
  message?: string;
  compact?: boolean;
}

export default function LoadingIndicator({ message = "Loading...", compact = false }: LoadingIndicatorProps) {
  return (
    <div
      role="status"
      aria-live="polite"
      className={`flex items-center gap-3 ${compact ? "flex-row" : "flex-col"}`}
    >
      <span
        aria-hidden="true"
        className={`inline-block animate-spin rounded-full border-slate-300 border-t-blue-600 motion-reduce:animate-none dark:border-slate-700 dark:border-t-blue-400 ${compact ? "h-4 w-4 border-2" : "h-8 w-8 border-4"}`}
      />
      <span className="text-sm text-slate-500 dark:text-slate-400">{message}</span>
    </div>
  );
}
