import { useId } from "react";

// Labelled controls the memory dialogs need beyond the shared text, choice and check fields: a multi-line box
// and a bounded number box. Styled like the shared fields.

const INPUT_CLASSES =
  "w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-900 placeholder:text-slate-500 disabled:opacity-60 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100 dark:placeholder:text-slate-400";
const LABEL_CLASSES = "text-sm font-medium text-slate-700 dark:text-slate-200";

export function TextAreaField({
  label,
  value,
  rows,
  placeholder,
  monospace = false,
  onChange,
}: {
  label: string;
  value: string;
  rows: number;
  placeholder?: string;
  monospace?: boolean;
  onChange: (text: string) => void;
}) {
  const id = useId();
  return (
    <div className="flex min-w-0 flex-col gap-1">
      <label htmlFor={id} className={LABEL_CLASSES}>
        {label}
      </label>
      <textarea
        id={id}
        rows={rows}
        value={value}
        placeholder={placeholder}
        onChange={(event) => onChange(event.target.value)}
        className={`${INPUT_CLASSES} ${monospace ? "font-mono" : ""}`.trim()}
      />
    </div>
  );
}

export function NumberTextField({
  label,
  value,
  min,
  max,
  step,
  onChange,
}: {
  label: string;
  value: string;
  min: number;
  max: number;
  step: number;
  onChange: (text: string) => void;
}) {
  const id = useId();
  return (
    <div className="flex min-w-0 flex-col gap-1">
      <label htmlFor={id} className={LABEL_CLASSES}>
        {label}
      </label>
      <input
        id={id}
        type="number"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        className={INPUT_CLASSES}
      />
    </div>
  );
}
