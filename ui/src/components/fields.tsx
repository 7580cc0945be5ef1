import { useId, type ReactNode } from "react";

// Labelled controls: each ties its label to its control through a generated id, so the control is found (and
// read aloud) by its label.

const INPUT_CLASSES =
  "w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-900 placeholder:text-slate-500 disabled:opacity-60 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100 dark:placeholder:text-slate-400";
const LABEL_CLASSES = "text-sm font-medium text-slate-700 dark:text-slate-200";
const COMPACT_LABEL_CLASSES = "text-xs font-medium text-slate-600 dark:text-slate-300";

/** A label above its control, tied to it by the control's id. */
function LabelledControl({
  id,
  label,
  labelClassName = LABEL_CLASSES,
  children,
}: {
  id: string;
  label: string;
  labelClassName?: string;
  children: ReactNode;
}) {
  return (
    <div className="flex min-w-0 flex-col gap-1">
      <label htmlFor={id} className={labelClassName}>
        {label}
      </label>
      {children}
    </div>
  );
}

export function CheckboxField({
  label,
  checked,
  disabled = false,
  onChange,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange?: (checked: boolean) => void;
}) {
  const id = useId();
  return (
    <div className="flex items-start gap-2 text-sm">
      <input
        id={id}
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange?.(event.target.checked)}
        className="mt-0.5 h-4 w-4 shrink-0 disabled:opacity-60"
      />
      <label htmlFor={id} className={`text-slate-800 dark:text-slate-200 ${disabled ? "opacity-70" : ""}`}>
        {label}
      </label>
    </div>
  );
}

export function TextField({
  label,
  value,
  placeholder,
  type = "text",
  autoComplete,
  disabled = false,
  autoFocus = false,
  compact = false,
  onChange,
}: {
  label: string;
  value: string;
  placeholder?: string;
  type?: "text" | "password" | "number";
  autoComplete?: string;
  disabled?: boolean;
  /** Marks the field the surrounding dialog focuses when it opens. */
  autoFocus?: boolean;
  /** A smaller label, for fields inside a card of its own. */
  compact?: boolean;
  onChange: (text: string) => void;
}) {
  const id = useId();
  return (
    <LabelledControl id={id} label={label} labelClassName={compact ? COMPACT_LABEL_CLASSES : LABEL_CLASSES}>
      <input
        id={id}
        type={type}
        value={value}
        placeholder={placeholder}
        autoComplete={autoComplete}
        disabled={disabled}
        data-autofocus={autoFocus ? "true" : undefined}
        onChange={(event) => onChange(event.target.value)}
        className={INPUT_CLASSES}
      />
    </LabelledControl>
  );
}

export function SelectField<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: ReadonlyArray<{ value: T; label: string }>;
  onChange: (value: T) => void;
}) {
  const id = useId();
  return (
    <LabelledControl id={id} label={label}>
      <select id={id} value={value} onChange={(event) => onChange(event.target.value as T)} className={INPUT_CLASSES}>
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </LabelledControl>
  );
}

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
    <LabelledControl id={id} label={label}>
      <textarea
        id={id}
        rows={rows}
        value={value}
        placeholder={placeholder}
        onChange={(event) => onChange(event.target.value)}
        className={`${INPUT_CLASSES} ${monospace ? "font-mono" : ""}`.trim()}
      />
    </LabelledControl>
  );
}

/** A number box bounded by min and max; its value is the text as typed. */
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
    <LabelledControl id={id} label={label}>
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
    </LabelledControl>
  );
}
