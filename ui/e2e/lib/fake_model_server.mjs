// The fake model servers' process (started by fakeModels.mjs; its header lists the cases).
// Usage: node fake_model_server.mjs [--ollama-port N] [--openai-port N]
// Prints "listening ollama on URL" and "listening openai on URL", one line each.
import { createServer } from "node:http";
import { HOSTILE_ANSWER, RESPONSE_ONLY_ANSWER, caseOf, okAnswer } from "./fakeModels.mjs";

const SLOW_TICK_MS = 100;
const SLOW_LIMIT_MS = 60000;

function argument(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && process.argv[at + 1] !== undefined ? Number(process.argv[at + 1]) : fallback;
}

const configuredOrigins = process.env.FAKE_MODEL_ORIGINS ? JSON.parse(process.env.FAKE_MODEL_ORIGINS) : null;

function originAllowed(origin) {
  if (!origin) return false;
  if (configuredOrigins) return configuredOrigins.includes(origin);
  return origin === "app://localhost" || /^http:\/\/(127\.0\.0\.1|localhost):\d+$/.test(origin);
}

const recorded = [];

function corsHeaders(req) {
  const origin = req.headers.origin;
  const headers = { Vary: "Origin" };
  if (originAllowed(origin)) {
    headers["Access-Control-Allow-Origin"] = origin;
    headers["Access-Control-Allow-Methods"] = "GET, POST, OPTIONS";
    headers["Access-Control-Allow-Headers"] = req.headers["access-control-request-headers"] ?? "content-type, authorization";
    if (req.headers["access-control-request-private-network"] === "true") {
      headers["Access-Control-Allow-Private-Network"] = "true";
    }
  }
  return headers;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The answer objects of both kinds, whole and streamed.
const kinds = {
  ollama: {
    whole: (model, content) => ({
      model,
      created_at: new Date().toISOString(),
      message: { role: "assistant", content },
      done: true,
      done_reason: "stop",
    }),
    streamType: "application/x-ndjson",
    chunk: (model, content) =>
      JSON.stringify({ model, created_at: new Date().toISOString(), message: { role: "assistant", content }, done: false }) + "\n",
    end: (model) =>
      JSON.stringify({
        model,
        created_at: new Date().toISOString(),
        message: { role: "assistant", content: "" },
        done: true,
        done_reason: "stop",
      }) + "\n",
    streams: (body) => body?.stream !== false,
  },
  openai: {
    whole: (model, content) => ({
      id: "chatcmpl-fake",
      object: "chat.completion",
      created: Math.floor(Date.now() / 1000),
      model,
      choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: "stop" }],
    }),
    streamType: "text/event-stream",
    chunk: (model, content) =>
      `data: ${JSON.stringify({
        id: "chatcmpl-fake",
        object: "chat.completion.chunk",
        created: Math.floor(Date.now() / 1000),
        model,
        choices: [{ index: 0, delta: { role: "assistant", content }, finish_reason: null }],
      })}\n\n`,
    end: (model) =>
      `data: ${JSON.stringify({
        id: "chatcmpl-fake",
        object: "chat.completion.chunk",
        created: Math.floor(Date.now() / 1000),
        model,
        choices: [{ index: 0, delta: {}, finish_reason: "stop" }],
      })}\n\ndata: [DONE]\n\n`,
    streams: (body) => body?.stream === true,
  },
};

function isChatPath(server, path) {
  return server === "ollama" ? path === "/api/chat" : path.endsWith("/chat/completions");
}

// Splits an answer into a few pieces, as a streaming server would.
function pieces(text) {
  const words = text.split(/(?<= )/);
  return words.length ? words : [""];
}

function answerSlowly(res, record, kind, model, answer, streaming, limitMs) {
  const started = Date.now();
  res.writeHead(200, { ...res.cors, "Content-Type": streaming ? kind.streamType : "application/json" });
  res.flushHeaders();
  const timer = setInterval(() => {
    if (Date.now() - started < limitMs) {
      // Leading blanks keep the whole body valid JSON; a stream gets empty pieces.
      res.write(streaming ? kind.chunk(model, "") : " ");
      return;
    }
    clearInterval(timer);
    if (streaming) {
      for (const piece of pieces(answer)) res.write(kind.chunk(model, piece));
      res.end(kind.end(model));
    } else {
      res.end(JSON.stringify(kind.whole(model, answer)));
    }
    record.finished = true;
  }, SLOW_TICK_MS);
  res.on("close", () => {
    clearInterval(timer);
    if (!record.finished) record.aborted = true;
  });
}

function answerChat(server, res, record) {
  const kind = kinds[server];
  const body = record.body;
  const model = typeof body?.model === "string" ? body.model : "";
  const messages = Array.isArray(body?.messages) ? body.messages : [];
  const chosen = caseOf(model, messages);
  record.case = chosen;
  const streaming = kind.streams(body);
  const send = (status, type, text) => {
    res.writeHead(status, { ...res.cors, ...(type ? { "Content-Type": type } : {}) });
    res.end(text);
    record.finished = true;
  };
  const answerWith = (content) => {
    if (!streaming) return send(200, "application/json", JSON.stringify(kind.whole(model, content)));
    res.writeHead(200, { ...res.cors, "Content-Type": kind.streamType });
    for (const piece of pieces(content)) res.write(kind.chunk(model, piece));
    res.end(kind.end(model));
    record.finished = true;
  };
  switch (chosen) {
    case "hostile":
      return answerWith(HOSTILE_ANSWER);
    case "error":
      return send(500, "text/plain; charset=utf-8", "fake model failure");
    case "error-empty":
      return send(503, null, "");
    case "empty":
      return send(200, "application/json", "");
    case "not-json":
      return send(200, "text/plain; charset=utf-8", "this is not json");
    case "response-only":
      return send(200, "application/json", JSON.stringify({ model, response: RESPONSE_ONLY_ANSWER, done: true }));
    case "ok":
      return answerWith(okAnswer(model, messages));
    default: {
      // "slow" or "slow-MS"
      const limit = chosen === "slow" ? SLOW_LIMIT_MS : Math.min(Number(chosen.slice(5)), SLOW_LIMIT_MS);
      return answerSlowly(res, record, kind, model, okAnswer(model, messages), streaming, limit);
    }
  }
}

function handler(server) {
  return async (req, res) => {
    const path = new URL(req.url, "http://127.0.0.1").pathname;
    res.cors = corsHeaders(req);
    if (path === "/__requests") {
      if (req.method === "DELETE") recorded.length = 0;
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(recorded));
      return;
    }
    const bodyText = await readBody(req);
    const record = {
      server,
      method: req.method,
      path,
      headers: req.headers,
      origin: req.headers.origin ?? null,
      bodyText,
      body: parseJson(bodyText) ?? null,
      case: null,
      aborted: false,
      finished: false,
    };
    recorded.push(record);
    if (req.method === "OPTIONS") {
      res.writeHead(204, res.cors);
      res.end();
      record.finished = true;
      return;
    }
    if (req.method === "POST" && isChatPath(server, path)) return answerChat(server, res, record);
    res.writeHead(404, { ...res.cors, "Content-Type": "text/plain; charset=utf-8" });
    res.end(`no such endpoint: ${req.method} ${path}`);
    record.finished = true;
  };
}

async function listen(server, port) {
  const http = createServer(handler(server));
  await new Promise((resolve, reject) => {
    http.once("error", reject);
    http.listen(port, "127.0.0.1", resolve);
  });
  return `http://127.0.0.1:${http.address().port}`;
}

const ollama = await listen("ollama", argument("--ollama-port", 0));
const openai = await listen("openai", argument("--openai-port", 0));
process.stdout.write(`listening ollama on ${ollama}\nlistening openai on ${openai}\n`);
