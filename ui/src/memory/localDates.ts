// Local date and date-time texts as the browser's default locale writes them. The formatters are made once:
// building one per call (what Date's toLocale… methods do) costs more than the rest of a list row's render.

let dateFormat: Intl.DateTimeFormat | null = null;
let dateTimeFormat: Intl.DateTimeFormat | null = null;

/** The same text as `date.toLocaleDateString()`. */
export function localDateText(date: Date): string {
  dateFormat ??= new Intl.DateTimeFormat(undefined);
  return dateFormat.format(date);
}

/** The same text as `date.toLocaleString()`. */
export function localDateTimeText(date: Date): string {
  dateTimeFormat ??= new Intl.DateTimeFormat(undefined, {
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
    second: "numeric",
  });
  return dateTimeFormat.format(date);
}
