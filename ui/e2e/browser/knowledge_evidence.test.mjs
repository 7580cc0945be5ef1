// Evidence sets on a real capsule: search hits go into a new set whose order survives a reload, an item's
// annotation shows in the set's panel, and sets are created, renamed and deleted through the side list.
// Screenshots of each view in both themes go to the build folder's screenshots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { knowledgeSession, search, shootBoth } from "../lib/knowledgeSession.mjs";

const knowledge = knowledgeSession();

test("hits go into a new evidence set whose order, changed with the arrows, survives a reload", async () => {
  const { page } = knowledge;
  await page.goto(knowledge.harness.url + "/search");
  await search(knowledge, "tomatoes");
  const results = page.getByRole("list", { name: "Search results" });
  await page.getByRole("button", { name: "Messages 2" }).waitFor();
  const first = results.getByRole("listitem").filter({ hasText: "After the frost" });
  const second = results.getByRole("listitem").filter({ hasText: "When do tomatoes go out?" });

  await first.getByRole("button", { name: "Add", exact: true }).click();
  let dialog = page.getByRole("dialog", { name: "Add to Evidence Set" });
  await dialog.getByText(/^No evidence sets exist yet\./).waitFor();
  await dialog.getByRole("button", { name: "New Set" }).click();
  await dialog.getByLabel("Evidence Set Name *").fill("Garden evidence");
  await dialog.getByLabel("Note (optional)").fill("Planting time");
  await dialog.getByRole("button", { name: "Add", exact: true }).click();
  await dialog.waitFor({ state: "detached" });

  await second.getByRole("button", { name: "Add", exact: true }).click();
  dialog = page.getByRole("dialog", { name: "Add to Evidence Set" });
  await dialog.getByRole("combobox", { name: "Evidence Set" }).locator("option", { hasText: "Garden evidence" }).waitFor({ state: "attached" });
  await dialog.getByRole("button", { name: "Add", exact: true }).click();
  await dialog.waitFor({ state: "detached" });

  const [set] = await knowledge.call("list_curations");
  await page.goto(knowledge.harness.url + "/curations");
  await page.waitForURL((url) => url.pathname === `/curations/${set.id}`);
  await page.getByRole("heading", { name: "Garden evidence" }).waitFor();
  const items = page.getByRole("list", { name: "Evidence items" }).getByRole("listitem");
  await items.nth(1).waitFor();
  const order = async () => (await items.allInnerTexts()).map((text) => (text.includes("After the frost") ? "frost" : "when"));
  assert.deepEqual(await order(), ["frost", "when"]);
  assert.equal(await items.nth(0).getByRole("button", { name: "Move up" }).isDisabled(), true);
  assert.equal(await items.nth(1).getByRole("button", { name: "Move down" }).isDisabled(), true);
  await items.nth(0).getByText("Planting time").waitFor();

  await items.nth(0).getByRole("button", { name: "Move down" }).click();
  await items.nth(0).filter({ hasText: "When do tomatoes go out?" }).getByText(/^sort: 0 /).waitFor();
  assert.deepEqual(await order(), ["when", "frost"]);
  await shootBoth(knowledge, "evidence-sets-list");
  await page.getByRole("button", { name: "Show grid view" }).click();
  await page.getByRole("list", { name: "Evidence items" }).getByText("#2").waitFor();
  await shootBoth(knowledge, "evidence-sets-grid");
  await page.getByRole("list", { name: "Evidence items" }).getByRole("button").filter({ hasText: "#1" }).click();
  const itemDialog = page.getByRole("dialog", { name: /Garden notes$/ });
  await itemDialog.getByText(/^Position: 1 of 2/).waitFor();
  assert.equal(await itemDialog.getByRole("button", { name: "← Previous" }).isDisabled(), true);
  await itemDialog.getByRole("button", { name: "Next →" }).click();
  await itemDialog.getByText(/^Position: 2 of 2/).waitFor();
  await itemDialog.getByText("Planting time").waitFor();
  await page.keyboard.press("Escape");
  await itemDialog.waitFor({ state: "detached" });

  await page.reload();
  await page.getByRole("heading", { name: "Garden evidence" }).waitFor();
  await items.nth(1).waitFor();
  assert.deepEqual(await order(), ["when", "frost"]);
  const stored = await knowledge.call("list_curation_items", { curationId: set.id });
  assert.deepEqual(
    stored.map((item) => [item.sort_order, item.content.startsWith("When")]),
    [
      [0, true],
      [1, false],
    ],
  );
  assert.deepEqual(page.problems, []);
});

test("an evidence item's annotation shows in the set's panel and is deleted from there", async () => {
  const { page } = knowledge;
  const [set] = await knowledge.call("list_curations");
  await page.goto(knowledge.harness.url + `/curations/${set.id}`);
  const items = page.getByRole("list", { name: "Evidence items" }).getByRole("listitem");
  await items.nth(1).waitFor();
  await items.nth(0).hover();
  await items.nth(0).getByRole("button", { name: "More curation message options" }).click();
  await page.getByRole("menuitem", { name: "Annotate" }).click();
  const dialog = page.getByRole("dialog", { name: "Add Annotation • Evidence Item" });
  const [firstItem] = await knowledge.call("list_curation_items", { curationId: set.id });
  assert.equal(await dialog.getByLabel("Title").inputValue(), `${firstItem.project_name} / ${firstItem.thread_title}`);
  await dialog.getByLabel("Title").fill("Item remark");
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.waitFor({ state: "detached" });

  await page.getByRole("button", { name: /^Annotations\s+1 evidence item/ }).click();
  const column = page.getByRole("group", { name: "Evidence Items" });
  const annotationCard = column.getByRole("listitem").filter({ hasText: "Item remark" });
  await annotationCard.waitFor();
  await annotationCard.getByRole("button", { name: "Go to" }).waitFor();
  await shootBoth(knowledge, "evidence-sets-panel");

  await annotationCard.getByRole("button", { name: "Delete" }).click();
  const confirm = page.getByRole("alertdialog", { name: "Delete Annotation" });
  await confirm.getByText("Are you sure you want to delete this annotation? This action cannot be undone.").waitFor();
  await confirm.getByRole("button", { name: "Delete" }).click();
  await confirm.waitFor({ state: "detached" });
  await annotationCard.waitFor({ state: "detached" });
  const left = await knowledge.call("list_annotations_global", { filter: { target_type: "curation_item" } });
  assert.deepEqual(left, []);
  assert.deepEqual(page.problems, []);
});

test("an evidence set is created, renamed and deleted through the side list", async () => {
  const { page } = knowledge;
  await page.goto(knowledge.harness.url + "/curations");
  await page.getByRole("heading", { name: "Garden evidence" }).waitFor();
  const sidebar = page.getByRole("complementary", { name: "Evidence Sets" });
  await sidebar.getByRole("button", { name: "New Evidence Set" }).click();
  const create = page.getByRole("dialog", { name: "Create Evidence Set" });
  assert.equal(await create.getByRole("button", { name: "Create" }).isDisabled(), true);
  await create.getByLabel("Name").fill("  Scratch  ");
  await create.getByLabel("Description (optional)").fill("Things to sort");
  await create.getByRole("button", { name: "Create" }).click();
  await create.waitFor({ state: "detached" });
  await page.getByRole("heading", { name: "Scratch" }).waitFor();
  await page.getByText("Things to sort").waitFor();
  await page.getByText("No evidence yet").waitFor();
  const created = (await knowledge.call("list_curations")).find((set) => set.name === "Scratch");
  await page.waitForURL((url) => url.pathname === `/curations/${created.id}`);

  const row = sidebar.getByRole("listitem").filter({ hasText: "Scratch" });
  await row.hover();
  await row.getByRole("button", { name: "Actions" }).click();
  await page.getByRole("menuitem", { name: "Rename" }).click();
  const rename = page.getByRole("alertdialog", { name: "Rename Evidence Set" });
  await rename.getByPlaceholder("Enter new name...").fill("Scratch pad");
  await rename.getByPlaceholder("Enter new name...").press("Enter");
  await rename.waitFor({ state: "detached" });
  await page.getByRole("heading", { name: "Scratch pad" }).waitFor();

  await row.hover();
  await row.getByRole("button", { name: "Actions" }).click();
  await page.getByRole("menuitem", { name: "Delete" }).click();
  const ask = page.getByRole("alertdialog", { name: "Delete Evidence Set?" });
  await ask.getByText('This will permanently delete "Scratch pad".').waitFor();
  await ask.getByRole("button", { name: "Delete" }).click();
  const confirm = page.getByRole("alertdialog", { name: "Delete Evidence Set", exact: true });
  await confirm.getByText("Delete this evidence set and all items inside it? This cannot be undone.").waitFor();
  await confirm.getByRole("button", { name: "Delete" }).click();
  await confirm.waitFor({ state: "detached" });
  await page.getByRole("heading", { name: "Select an evidence set" }).waitFor();
  assert.equal(new URL(page.url()).pathname, `/curations/${created.id}`);
  assert.deepEqual(
    (await knowledge.call("list_curations")).map((set) => set.name),
    ["Garden evidence"],
  );
  assert.deepEqual(page.problems, []);
});
