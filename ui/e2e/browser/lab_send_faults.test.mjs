// The Lab where the user used to lose sight of things, against the real backend: a failed send is shown in the
// preview the user is looking at, the conversation stays at its bottom when the panels around it open, the header
// names the thread by its title, Send stays on screen in a 1024×768 window with the controls open, and the Lab
// opens the thread it showed when the user comes back to it within the visit.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startPageSession } from "../lib/pageSession.mjs";

const PROVIDERS_KEY = "quillmark:model-providers:v1";

let session;
let harness;
let page;
let seeded;

const call = (name, args) => session.call(name, args);

before(async () => {
  session = await startPageSession();
  ({ harness, page } = session);
  page.setDefaultTimeout(10000);
  await page.goto(harness.url + "/");
  seeded = await page.evaluate(async () => {
    const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
    await invoke("create_capsule", { path: "lab-send.db", passphrase: "lab pass" });
    await invoke("create_capsule_entry", { name: "Lab send", path: "lab-send.db" });
    const first = await invoke("create_project", { name: "Alpha listed first" });
    const firstThread = await invoke("create_manual_thread", { projectId: first.id, title: "Alpha thread" });
    const project = await invoke("create_project", { name: "Beta harbour" });
    const thread = await invoke("create_manual_thread", { projectId: project.id, title: "Harbour wall" });
    // Enough messages that the conversation scrolls.
    for (let i = 1; i <= 24; i += 1) {
      await invoke("append_message_to_thread", { threadId: thread.id, role: i % 2 ? "user" : "assistant", content: `Tide note ${i}: the wall held at high water.` });
    }
    return { firstId: first.id, firstThreadId: firstThread.id, projectId: project.id, threadId: thread.id };
  });
  // Every provider off: a turn is logged without a model call.
  await page.evaluate(([key]) => localStorage.setItem(key, JSON.stringify([{ id: "local-ollama", defaultModel: "fake-model", enabled: false }])), [PROVIDERS_KEY]);
});

after(async () => {
  await session?.stop();
});

const conversation = () => page.getByTestId("conversation");
const distanceFromBottom = () => conversation().evaluate((list) => list.scrollHeight - list.scrollTop - list.clientHeight);

async function openThread() {
  await page.goto(`${harness.url}/lab/${seeded.projectId}/${seeded.threadId}`);
  await page.getByTestId("lab-message").filter({ hasText: "Tide note 24:" }).waitFor();
}

test("a failed send is shown in the preview, which stays open, and the next Send Message goes through", async () => {
  await openThread();
  const pattern = "**/__ipc/send_message_and_log_run";
  const refuse = (route) => route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify("database is locked") });
  await page.route(pattern, refuse);
  await page.getByLabel("Message as user").fill("Did the wall hold?");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  const preview = page.getByRole("dialog", { name: "Chat Context Preview" });
  await preview.getByRole("button", { name: "Send Message" }).click();
  await preview.getByRole("alert").filter({ hasText: "database is locked" }).waitFor();
  assert.match(await page.getByLabel("Message as user").inputValue(), /Did the wall hold\?$/, "the text stays for another try");

  await page.unroute(pattern, refuse);
  await preview.getByRole("button", { name: "Send Message" }).click();
  await preview.waitFor({ state: "detached" });
  await page.getByTestId("lab-message").filter({ hasText: "Did the wall hold?" }).waitFor();
  const messages = await call("get_thread_messages", { threadId: seeded.threadId });
  assert.equal(messages.filter((message) => message.content.endsWith("Did the wall hold?")).length, 1);
});

test("the header names the thread by its title", async () => {
  await openThread();
  await page.getByTestId("lab-location").filter({ hasText: /^Beta harbour \/ Harbour wall$/ }).waitFor();
  assert.equal(await page.getByTestId("lab-location").filter({ hasText: "Thread #" }).count(), 0);
});

test("the conversation stays at its bottom when Controls or the composer change its height", async () => {
  await openThread();
  await page.waitForFunction(() => {
    const list = document.querySelector("[data-testid='conversation']");
    return list != null && list.scrollHeight > list.clientHeight && list.scrollHeight - list.scrollTop - list.clientHeight <= 1;
  });
  await page.getByRole("button", { name: "Controls" }).click();
  await page.getByTestId("chat-controls").waitFor();
  await page.waitForFunction(() => {
    const list = document.querySelector("[data-testid='conversation']");
    return list.scrollHeight - list.scrollTop - list.clientHeight <= 1;
  });
  assert.equal(await page.getByRole("button", { name: "Scroll to Bottom" }).count(), 0);

  await page.getByRole("button", { name: "Collapse composer" }).click();
  await page.getByRole("button", { name: "Controls" }).click();
  await page.waitForFunction(() => {
    const list = document.querySelector("[data-testid='conversation']");
    return list.scrollHeight - list.scrollTop - list.clientHeight <= 1;
  });
  assert.equal(await page.getByRole("button", { name: "Scroll to Bottom" }).count(), 0);

  // Scrolled up by the user, it stays where they put it.
  await conversation().evaluate((list) => {
    list.scrollTop = 0;
  });
  await page.getByRole("button", { name: "Scroll to Bottom" }).waitFor();
  await page.getByRole("button", { name: "💬 Chat" }).click();
  assert.ok((await distanceFromBottom()) > 96);
});

test("at 1024×768 with Controls open, Send is on screen and can be pressed", async () => {
  await page.setViewportSize({ width: 1024, height: 768 });
  try {
    await openThread();
    await page.getByRole("button", { name: "Controls" }).click();
    await page.getByTestId("chat-controls").waitFor();
    await page.getByLabel("Message as user").fill("Low tide check");
    const send = page.getByRole("button", { name: "Send", exact: true });
    const onScreen = async (when) => {
      const box = await send.boundingBox();
      assert.ok(box != null && box.y >= 0 && box.y + box.height <= 768, `Send at ${JSON.stringify(box)} ${when}`);
      const hit = await send.evaluate((button) => {
        const rect = button.getBoundingClientRect();
        const found = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
        return found === button || button.contains(found);
      });
      assert.equal(hit, true, `nothing covers Send ${when}`);
    };
    await onScreen("with the icon sidebar");
    // The user may open the full sidebar: the controls then wrap into more rows.
    await page.getByRole("button", { name: "Expand sidebar" }).click();
    await page.getByRole("button", { name: "Collapse sidebar" }).waitFor();
    await onScreen("with the sidebar open");
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 });
  }
});

test("coming back to the Lab within the visit opens the thread it showed; a new start opens the first project", async () => {
  // The Lab opens on the first listed project when nothing else names one: the visit shows the other one.
  const [firstListed] = await call("list_projects");
  const other = firstListed.id === seeded.projectId ? { project: "Alpha listed first", thread: "Alpha thread", projectId: seeded.firstId, threadId: seeded.firstThreadId } : { project: "Beta harbour", thread: "Harbour wall", projectId: seeded.projectId, threadId: seeded.threadId };
  await page.goto(`${harness.url}/lab/${other.projectId}/${other.threadId}`);
  const location = page.getByTestId("lab-location");
  await location.filter({ hasText: `${other.project} / ${other.thread}` }).waitFor();
  const nav = page.getByRole("complementary", { name: "Main navigation" });
  await nav.getByRole("link", { name: /Workbench/ }).click();
  await page.getByRole("heading", { name: "Memory Workbench" }).waitFor();
  await nav.getByRole("link", { name: /Lab/ }).click();
  await location.filter({ hasText: `${other.project} / ${other.thread}` }).waitFor();

  await page.goto(harness.url + "/");
  await page.getByRole("heading", { name: "Memory Workbench" }).waitFor();
  await nav.getByRole("link", { name: /Lab/ }).click();
  await location.filter({ hasText: new RegExp(`^${firstListed.name} /`) }).waitFor();
});

test("after a turn that used a saved memory, the empty composer does not claim that none matches", async () => {
  await call("create_saved_memory_item", { req: { type: "preference", scope: "global", key: "seawall", value: "The seawall was rebuilt in granite", tags: null } });
  await openThread();
  const box = page.getByTestId("saved-memory-box");
  await box.getByText("chosen for each message as you type it").waitFor();
  await page.getByLabel("Message as user").fill("Was the seawall rebuilt in granite?");
  await box.getByText("1 item", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByRole("dialog", { name: "Chat Context Preview" }).getByRole("button", { name: "Send Message" }).click();
  await page.getByTestId("lab-message").filter({ hasText: "Was the seawall rebuilt in granite?" }).waitFor();
  await box.getByText("chosen for each message as you type it").waitFor();
  assert.equal(await box.getByText(/no matching saved memory/).count(), 0);
});
