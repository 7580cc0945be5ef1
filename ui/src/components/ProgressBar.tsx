// A bar for long work: filled to done/total when the counts are known, a moving stripe while they are not.
export interface ProgressBarProps {
  /** What the bar measures, for assistive technology ("Import progress"). */
  label: string;
  done?: number | null;
  total?: number | null;
  /** The counts in words ("120 of 500 messages written"), read out instead of a bare percentage. */
  valueText?: string;
}

export default function ProgressBar({ label, done, total, valueText }: ProgressBarProps) {
  const known = done != null && total != null && total > 0;
  const value = known ? Math.min(Math.max(done, 0), total) : 0;
  const percent = known ? (value / total) * 100 : 0;
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={known ? 0 : undefined}
      aria-valuemax={known ? total : undefined}
      aria-valuenow={known ? value : undefined}
      aria-valuetext={known ? valueText : undefined}
      className="relative h-2 w-full overflow-hidden rounded-full bg-slate-200 dark:bg-slate-700"
    >
      {known ? (
        <div className="h-full rounded-full bg-blue-600 transition-[width] duration-200 dark:bg-blue-400" style={{ width: `${percent}%` }} />
      ) : (
        <div className="absolute inset-y-0 left-0 w-1/3 rounded-full bg-blue-600 motion-safe:animate-pulse dark:bg-blue-400" />
      )}
    </div>
  );
}
