// A command transport for page tests: answers come from handlers through a JSON round trip, as over the
// bridge, and every call is recorded in order.

export type BridgeHandler<A extends Record<string, unknown> = Record<string, unknown>> = (args: A) => unknown;

export interface BridgeOptions {
  /** What a command without a handler answers: refused as the backend refuses an unknown name (the default),
   *  or an empty answer (`[]` for a list, null otherwise) for pages that read more than the test is about. */
  unhandled?: "refuse" | "empty";
}

export function installBridge<A extends Record<string, unknown> = Record<string, unknown>>(
  handlers: Record<string, BridgeHandler<A>>,
  { unhandled = "refuse" }: BridgeOptions = {},
): Array<[string, A]> {
  const calls: Array<[string, A]> = [];
  window.__QUILLMARK_IPC__ = {
    invoke: async (name, args) => {
      calls.push([name, args as A]);
      const handler = handlers[name];
      if (!handler) {
        if (unhandled === "refuse") throw `Command ${name} not found`;
        return name.startsWith("list_") ? [] : null;
      }
      const answer = await handler(args as A);
      return answer === undefined ? null : JSON.parse(JSON.stringify(answer));
    },
  };
  return calls;
}

/** A promise the test settles by hand, to hold a command's answer while it looks at the page. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}
