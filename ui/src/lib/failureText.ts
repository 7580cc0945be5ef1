// How a failure reads on the page. A command's rejection is already the backend's own text and reads as it is,
// whichever way is asked for. An error raised by the page's own code reads as its text form ("Error: " and its
// message) where a page shows it among the backend's texts, or as its bare message where the text is recorded
// by a store, put into a sentence or compared with a known text.

export interface FailureTextOptions {
  /** An error object reads as its bare message, without "Error: ". */
  messageOnly?: boolean;
}

export function failureText(failure: unknown, { messageOnly = false }: FailureTextOptions = {}): string {
  if (messageOnly && failure instanceof Error) return failure.message;
  return String(failure);
}
