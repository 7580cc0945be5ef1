import { useId, type KeyboardEvent, type ReactNode } from "react";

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
  compact = false,
  hint,
  children,
}: {
  id: string;
  label: string;
  compact?: boolean;
  /** A short note beside the label (a count, say); not part of the control's name. */
  hint?: string;
  children: ReactNode;
}) {
  const labelClassName = compact ? COMPACT_LABEL_CLASSES : LABEL_CLASSES;
  return (
    <div className="flex min-w-0 flex-col gap-1">
      {hint ? (
        <div className="flex justify-between gap-2">
          <label htmlFor={id} className={labelClassName}>
            {label}
          </label>
          <span id={`${id}-hint`} className="text-xs text-slate-500 dark:text-slate-400">
            {hint}
          </span>
        </div>
      ) : (
        <label htmlFor={id} className={labelClassName}>
          {label}
        </label>
      )}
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
  hint,
  onChange,
  onBlur,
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
  /** A short note beside the label (the accepted range, say), read as the field's description. */
  hint?: string;
  onChange: (text: string) => void;
  onBlur?: () => void;
}) {
  const id = useId();
  return (
    <LabelledControl id={id} label={label} compact={compact} hint={hint}>
      <input
        id={id}
        type={type}
        value={value}
        placeholder={placeholder}
        autoComplete={autoComplete}
        disabled={disabled}
        aria-describedby={hint ? `${id}-hint` : undefined}
        data-autofocus={autoFocus ? "true" : undefined}
        onChange={(event) => onChange(event.target.value)}
        onBlur={onBlur}
        className={INPUT_CLASSES}
      />
    </LabelledControl>
  );
}

export function SelectField<T extends string>({
  label,
  value,
  options,
  compact = false,
  onChange,
}: {
  label: string;
  value: T;
  options: ReadonlyArray<{ value: T; label: string; disabled?: boolean }>;
  compact?: boolean;
  onChange: (value: T) => void;
}) {
  const id = useId();
  return (
    <LabelledControl id={id} label={label} compact={compact}>
      <select id={id} value={value} onChange={(event) => onChange(event.target.value as T)} className={INPUT_CLASSES}>
        {options.map((option) => (
          <option key={option.value} value={option.value} disabled={option.disabled}>
            {option.label}
          </option>
        ))}
      </select>
    </LabelledControl>
  );
}

export interface TextAreaProps {
  value: string;
  onChange: (text: string) => void;
  rows?: number;
  placeholder?: string;
  disabled?: boolean;
  monospace?: boolean;
  /** For a shortcut such as Ctrl+Enter to send. */
  onKeyDown?: (event: KeyboardEvent<HTMLTextAreaElement>) => void;
  /** Height and flex classes where the box is sized by its surroundings rather than by rows. */
  sizeClassName?: string;
}

/**
 * A text box without a visible label, named by `ariaLabel` (a composer, an editor filling a dialog). Boxes with a
 * label above them use TextAreaField.
 */
export function TextArea({
  ariaLabel,
  id,
  value,
  onChange,
  rows,
  placeholder,
  disabled,
  monospace = false,
  onKeyDown,
  sizeClassName,
}: TextAreaProps & { ariaLabel?: string; id?: string }) {
  return (
    <textarea
      id={id}
      aria-label={ariaLabel}
      rows={rows}
      value={value}
      placeholder={placeholder}
      disabled={disabled}
      onKeyDown={onKeyDown}
      onChange={(event) => onChange(event.target.value)}
      className={[INPUT_CLASSES, monospace ? "font-mono" : "", sizeClassName ?? ""].filter(Boolean).join(" ")}
    />
  );
}

export function TextAreaField({
  label,
  hint,
  compact = false,
  ...props
}: TextAreaProps & {
  label: string;
  hint?: string;
  compact?: boolean;
}) {
  const id = useId();
  return (
    <LabelledControl id={id} label={label} compact={compact} hint={hint}>
      <TextArea id={id} {...props} />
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
  compact = false,
  onChange,
}: {
  label: string;
  value: string;
  min: number;
  max?: number;
  step: number;
  compact?: boolean;
  onChange: (text: string) => void;
}) {
  const id = useId();
  return (
    <LabelledControl id={id} label={label} compact={compact}>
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
