/**
 * The text a memory dialog shows for a failed create or save. A command's rejection is the backend's refusal as a
 * plain string and is shown as it is; an error object shows its message; anything else, or an empty text, shows
 * the dialog's own fallback.
 */
export function dialogFailureText(failure: unknown, fallback: string): string {
  if (typeof failure === "string") return failure.trim() === "" ? fallback : failure;
  if (typeof failure === "object" && failure !== null && "message" in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === "string" && message.trim() !== "") return message;
  }
  return fallback;
}
