// A small W3C WebDriver client: just the calls the window tests use.
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

async function call(base, method, path, body, timeout = 60000) {
  const response = await fetch(base + path, {
    method,
    signal: AbortSignal.timeout(timeout),
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = await response.json();
  if (!response.ok) {
    const v = payload.value ?? {};
    throw new Error(`WebDriver ${method} ${path}: ${v.error ?? response.status}: ${v.message ?? ""}`);
  }
  return payload.value;
}

export class Session {
  constructor(server, id) {
    this.server = server;
    this.base = `${server}/session/${id}`;
  }

  static async create(server, capabilities) {
    const value = await call(server, "POST", "/session", { capabilities });
    return new Session(server, value.sessionId);
  }

  execute(script, ...args) {
    return call(this.base, "POST", "/execute/sync", { script, args });
  }

  // `script` receives its arguments and a callback `done` as the last one.
  executeAsync(script, ...args) {
    return call(this.base, "POST", "/execute/async", { script, args });
  }

  title() {
    return call(this.base, "GET", "/title");
  }

  currentUrl() {
    return call(this.base, "GET", "/url");
  }

  async screenshot() {
    return Buffer.from(await call(this.base, "GET", "/screenshot"), "base64");
  }

  async find(css) {
    const value = await call(this.base, "POST", "/element", { using: "css selector", value: css });
    return value[ELEMENT];
  }

  // Finds a visible element whose text content matches, among those matching `css`.
  async findByText(css, text) {
    const id = await this.execute(
      `const [css, text] = arguments;
       return [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === text) ?? null;`,
      css,
      text,
    );
    if (!id) throw new Error(`no ${css} with text ${JSON.stringify(text)}`);
    return id[ELEMENT];
  }

  click(elementId) {
    return call(this.base, "POST", `/element/${elementId}/click`, {});
  }

  // A real mouse click at a point of the viewport: whatever is drawn there gets it, as for a person.
  async clickAt(x, y) {
    const mouse = {
      type: "pointer",
      id: "mouse",
      parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", duration: 0, origin: "viewport", x: Math.round(x), y: Math.round(y) },
        { type: "pointerDown", button: 0 },
        { type: "pointerUp", button: 0 },
      ],
    };
    await call(this.base, "POST", "/actions", { actions: [mouse] });
    await call(this.base, "DELETE", "/actions");
  }

  type(elementId, text) {
    return call(this.base, "POST", `/element/${elementId}/value`, { text });
  }

  clear(elementId) {
    return call(this.base, "POST", `/element/${elementId}/clear`, {});
  }

  // Polls `predicate` (a script returning a truthy value) until it holds.
  async waitFor(predicate, { timeout = 15000, message = predicate } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const value = await this.execute(predicate);
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${message}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  quit() {
    return call(this.base, "DELETE", "", undefined);
  }
}
