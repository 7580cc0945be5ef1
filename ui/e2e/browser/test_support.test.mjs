// The shared test servers and helpers, driven from the page's own origin in Chromium: the fake
// model servers answer every canned case across origins (preflight included), Stop's abort reaches
// them, downloads land in the folder the test chose, and harnesses side by side keep their provider keys apart.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { trackDownloads } from "../lib/browser.mjs";
import { HOSTILE_ANSWER, OK_PREFIX, RESPONSE_ONLY_ANSWER } from "../lib/fakeModels.mjs";
import { startHarness } from "../lib/harness.mjs";
import { startPageSession } from "../lib/pageSession.mjs";

let session;
let harness;
let page;
let models;

before(async () => {
  session = await startPageSession({ models: true });
  ({ harness, models, page } = session);
  await page.goto(harness.url + "/");
});

after(async () => {
  await session?.stop();
});

// One chat request from the page, as the page's provider call makes it.
function chatFromPage(url, body, headers = {}) {
  return page.evaluate(
    async ({ url, body, headers }) => {
      try {
        const response = await fetch(url, {
          method: "POST",
          headers: { "Content-Type": "application/json", ...headers },
          body: JSON.stringify(body),
        });
        return { status: response.status, type: response.headers.get("content-type"), text: await response.text() };
      } catch (e) {
        return { failed: String(e) };
      }
    },
    { url, body, headers },
  );
}

const endpoints = () => ({
  ollama: `${models.ollamaUrl}/api/chat`,
  openai: `${models.openaiUrl}/chat/completions`,
});

const answerOf = {
  ollama: (json) => json.message?.content ?? json.response,
  openai: (json) => json.choices?.[0]?.message?.content,
};

test("every canned case answers the page across origins, whole", async () => {
  const cases = [
    // [how the case is chosen, status, answer or body text]
    [{ model: "llama3" }, 200, { answer: OK_PREFIX + "hello there" }],
    [{ model: "fake-ok" }, 200, { answer: OK_PREFIX + "hello there" }],
    [{ model: "fake-hostile" }, 200, { answer: HOSTILE_ANSWER }],
    [{ model: "fake-error" }, 500, { text: "fake model failure" }],
    [{ model: "fake-error-empty" }, 503, { text: "" }],
    [{ model: "fake-empty" }, 200, { text: "" }],
    [{ model: "fake-not-json" }, 200, { text: "this is not json" }],
    [{ model: "llama3", marker: "[[fake:error]]" }, 500, { text: "fake model failure" }],
    [{ model: "fake-slow-50" }, 200, { answer: OK_PREFIX + "hello there" }],
  ];
  for (const [server, url] of Object.entries(endpoints())) {
    for (const [{ model, marker }, status, expected] of cases) {
      const content = marker ? `hello there ${marker}` : "  hello there  ";
      const body = { model, messages: [{ role: "system", content: "sys" }, { role: "user", content }], stream: false };
      const got = await chatFromPage(url, body, { Authorization: "Bearer k" });
      const label = `${server} ${model} ${marker ?? ""}`;
      assert.equal(got.status, status, `${label}: ${JSON.stringify(got)}`);
      if (expected.text !== undefined) {
        assert.equal(got.text, expected.text, label);
      } else {
        const wanted = marker ? OK_PREFIX + content.trim() : expected.answer;
        assert.equal(answerOf[server](JSON.parse(got.text)), wanted, label);
      }
    }
  }
  // Ollama's older answer form carries only `response`; the OpenAI side answers the same object.
  const only = await chatFromPage(endpoints().ollama, { model: "fake-response-only", messages: [], stream: false });
  assert.deepEqual(JSON.parse(only.text), { model: "fake-response-only", response: RESPONSE_ONLY_ANSWER, done: true });

  // What the page sent is recorded, the preflight included, with the page's origin.
  const seen = await models.requests();
  const preflight = seen.find((r) => r.method === "OPTIONS" && r.server === "openai");
  assert.equal(preflight.origin, harness.url);
  assert.match(preflight.headers["access-control-request-headers"], /authorization/);
  const post = seen.find((r) => r.method === "POST" && r.server === "openai" && r.case === "error");
  assert.equal(post.path, "/v1/chat/completions");
  assert.equal(post.headers.authorization, "Bearer k");
  assert.deepEqual(Object.keys(post.body), ["model", "messages", "stream"]);
  await models.clearRequests();
  assert.deepEqual(await models.requests(), []);
});

test("streamed answers: NDJSON from Ollama by default, SSE ending in [DONE] when asked", async () => {
  const messages = [{ role: "user", content: "stream me please" }];
  const ndjson = await chatFromPage(endpoints().ollama, { model: "m", messages });
  assert.equal(ndjson.type, "application/x-ndjson");
  const lines = ndjson.text.trim().split("\n").map((l) => JSON.parse(l));
  assert.equal(lines.map((l) => l.message.content).join(""), OK_PREFIX + "stream me please");
  assert.deepEqual(
    lines.map((l) => l.done),
    [...Array(lines.length - 1).fill(false), true],
  );

  const sse = await chatFromPage(endpoints().openai, { model: "m", messages, stream: true });
  assert.equal(sse.type, "text/event-stream");
  const events = sse.text.trim().split("\n\n");
  assert.equal(events.at(-1), "data: [DONE]");
  const chunks = events.slice(0, -1).map((e) => JSON.parse(e.replace(/^data: /, "")));
  assert.equal(chunks.map((c) => c.choices[0].delta.content ?? "").join(""), OK_PREFIX + "stream me please");
  assert.equal(chunks.at(-1).choices[0].finish_reason, "stop");
});

test("a slow answer runs until the page aborts it, and the server sees the abort", async () => {
  for (const [server, url] of Object.entries(endpoints())) {
    await models.clearRequests();
    const outcome = page.evaluate(async (url) => {
      window.__stopSlowCall = new AbortController();
      try {
        const body = JSON.stringify({ model: "fake-slow", messages: [], stream: false });
        const response = await fetch(url, { method: "POST", body, signal: window.__stopSlowCall.signal });
        await response.text();
        return "answered";
      } catch (e) {
        return e.name;
      }
    }, url);
    await models.waitForRequest((r) => r.method === "POST" && r.case === "slow");
    await page.evaluate(() => window.__stopSlowCall.abort());
    assert.equal(await outcome, "AbortError", server);
    const aborted = await models.waitForRequest((r) => r.method === "POST" && r.aborted);
    assert.equal(aborted.finished, false, server);
  }
});

test("CORS admits only the program's and loopback origins", async () => {
  const ask = (origin) =>
    fetch(`${models.ollamaUrl}/api/chat`, { method: "OPTIONS", headers: { Origin: origin } }).then((r) =>
      r.headers.get("access-control-allow-origin"),
    );
  assert.equal(await ask("app://localhost"), "app://localhost");
  assert.equal(await ask("http://127.0.0.1:5173"), "http://127.0.0.1:5173");
  assert.equal(await ask("https://example.com"), null);
  assert.equal(await ask("app://localhost.example.com"), null);
});

test("downloads of the page land in the tracked folder with their names and bytes", async () => {
  const downloads = await trackDownloads(page);
  try {
    const files = [
      ["pack.json", '{"a":1}\n'],
      ["notes é.txt", "second file\n"],
      ["pack.json", "same name, other bytes"],
    ];
    // As the pages save a file: an anchor with a download name over a Blob URL.
    await page.evaluate((files) => {
      for (const [name, text] of files) {
        const url = URL.createObjectURL(new Blob([text], { type: "application/octet-stream" }));
        const a = document.createElement("a");
        a.href = url;
        a.download = name;
        document.body.append(a);
        a.click();
        a.remove();
        setTimeout(() => URL.revokeObjectURL(url), 1000);
      }
    }, files);
    const got = [];
    for (let i = 0; i < files.length; i++) got.push(await downloads.next());
    const byContent = got.map((d) => [d.suggestedFilename, readFileSync(d.path, "utf8")]).sort();
    assert.deepEqual(byContent, [...files].sort());
    assert.equal(new Set(got.map((d) => d.path)).size, files.length);
    for (const d of got) assert.ok(d.path.startsWith(downloads.dir));
  } finally {
    await downloads.close();
  }
});

test("a key saved through one harness is not seen or cleared through another running beside it", async () => {
  const other = await startHarness();
  try {
    const mine = await harness.call("set_provider_credential", { providerId: "openai", secret: "sk-mine" });
    assert.equal(mine.status, 200);
    assert.deepEqual(await other.call("get_provider_credential", { providerId: "openai" }), { status: 200, body: null });
    assert.equal((await other.call("clear_provider_credentials", { providerIds: ["openai"] })).status, 200);
    assert.deepEqual(await harness.call("get_provider_credential", { providerId: "openai" }), { status: 200, body: "sk-mine" });
  } finally {
    await other.stop();
  }
});
