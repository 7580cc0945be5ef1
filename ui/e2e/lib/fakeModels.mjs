// Fake model servers for tests: an Ollama-style server (POST /api/chat) and an OpenAI-compatible
// one (POST …/chat/completions), run in a child process on 127.0.0.1 and stopped by its pid.
//
//   const models = await startFakeModels();
//   provider.baseUrl = models.ollamaUrl;        // "http://127.0.0.1:P"      (+ "/api/chat")
//   provider.baseUrl = models.openaiUrl;        // "http://127.0.0.1:Q/v1"   (+ "/chat/completions")
//   ... await models.requests() ... await models.stop();
//
// Each request picks a canned case: the marker "[[fake:CASE]]" anywhere in the content of the last
// message, else the model name "fake-CASE", else "ok". Cases (the same on both servers):
//   ok             200, the answer `okAnswer(model, messages)`
//   hostile        200, Markdown carrying raw HTML, an onerror image and script links (HOSTILE_ANSWER)
//   error          500, plain-text body "fake model failure"
//   error-empty    503, empty body
//   empty          200, empty body
//   not-json       200, the body "this is not json"
//   response-only  200, Ollama's old form: {"response": RESPONSE_ONLY_ANSWER, "done": true}, no message
//   slow           200 with the headers at once, then the body trickles until the client aborts
//                  (for Stop); gives up after 60 s and ends with the ok answer
//   slow-MS        as slow, but ends with the ok answer after MS milliseconds
// A request with "stream": true (or, for Ollama, without "stream": false, as Ollama streams by
// default) gets the streamed form of the ok, hostile and slow answers: NDJSON lines
// {"message":{"role":"assistant","content":…},"done":false} … {"done":true} from Ollama, and SSE
// "data: {…chat.completion.chunk…}" events ending with "data: [DONE]" from the OpenAI side.
//
// Both answer CORS preflights and set Access-Control-Allow-Origin for app://localhost and for any
// http://127.0.0.1:PORT or http://localhost:PORT origin (the harness's), or only for `origins`
// when given. Every request is recorded (preflights included) and can be read back:
//   GET /__requests on either port → [{ server, method, path, headers, body, bodyText, case,
//   origin, aborted, finished }] in arrival order; DELETE /__requests clears the list.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { stopOnExit } from "./stopOnExit.mjs";

export const OK_PREFIX = "Fake answer: ";
export const RESPONSE_ONLY_ANSWER = "Answer from the response field.";
export const HOSTILE_ANSWER = [
  "**Bold** answer <script>window.__fakeModelPwned = 1</script>",
  "",
  '<img src=x onerror="window.__fakeModelPwned = 2">',
  "",
  "[click](javascript:window.__fakeModelPwned=3) [data](data:text/html,<b>x</b>)",
].join("\n");

export const CASES = ["ok", "hostile", "error", "error-empty", "empty", "not-json", "response-only", "slow"];

const MARKER = /\[\[fake:([a-z0-9-]+)\]\]/;

function contentText(message) {
  return typeof message?.content === "string" ? message.content : "";
}

/** The case a request asks for (see the list above); unknown names count as "ok". */
export function caseOf(model, messages) {
  const last = Array.isArray(messages) && messages.length ? messages[messages.length - 1] : null;
  const marked = MARKER.exec(contentText(last));
  const name = marked ? marked[1] : typeof model === "string" && model.startsWith("fake-") ? model.slice(5) : "ok";
  return CASES.includes(name) || /^slow-\d+$/.test(name) ? name : "ok";
}

/** The ok answer: the prefix and the last message's content, trimmed and cut to 200 characters. */
export function okAnswer(model, messages) {
  const last = Array.isArray(messages) && messages.length ? messages[messages.length - 1] : null;
  return OK_PREFIX + contentText(last).trim().slice(0, 200);
}

const here = dirname(fileURLToPath(import.meta.url));

/**
 * Starts both servers in a child process. Options: `origins` (the only origins CORS admits; by
 * default app://localhost and any loopback http origin), `ollamaPort` / `openaiPort` (0: free).
 * Answers { ollamaUrl, openaiUrl, pid, requests(), clearRequests(), waitForRequest(), stop() }.
 */
export async function startFakeModels({ origins, ollamaPort = 0, openaiPort = 0 } = {}) {
  const env = { ...process.env };
  if (origins) env.FAKE_MODEL_ORIGINS = JSON.stringify(origins);
  const child = spawn(
    process.execPath,
    [join(here, "fake_model_server.mjs"), "--ollama-port", String(ollamaPort), "--openai-port", String(openaiPort)],
    { env, stdio: ["ignore", "pipe", "inherit"] },
  );
  stopOnExit(child);
  const urls = await new Promise((resolve, reject) => {
    const found = {};
    const lines = createInterface({ input: child.stdout });
    const early = (code) => reject(new Error(`fake model server exited early with ${code}`));
    child.once("exit", early);
    lines.on("line", (line) => {
      const match = /^listening (ollama|openai) on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (!match) return reject(new Error(`unexpected line from the fake model server: ${line}`));
      found[match[1]] = match[2];
      if (found.ollama && found.openai) {
        child.off("exit", early);
        resolve(found);
      }
    });
  });
  const control = `${urls.ollama}/__requests`;
  const requests = async () => (await fetch(control)).json();
  return {
    ollamaUrl: urls.ollama,
    openaiUrl: `${urls.openai}/v1`,
    pid: child.pid,
    requests,
    async clearRequests() {
      await fetch(control, { method: "DELETE" });
    },
    /** Polls the recorded requests until one satisfies `predicate`; answers that request. */
    async waitForRequest(predicate, { timeout = 15000 } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        const found = (await requests()).find(predicate);
        if (found) return found;
        if (Date.now() > end) throw new Error("timed out waiting for a request to the fake model servers");
        await new Promise((r) => setTimeout(r, 25));
      }
    },
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((resolve) => child.once("exit", resolve));
      process.kill(child.pid, "SIGTERM");
      await exited;
    },
  };
}
