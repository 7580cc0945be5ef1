// A message with a context pack at its head shows its question, with the pack behind a closed disclosure.
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import MessageBubble from "../../src/work/MessageBubble";
import { contextPackLabel, splitLeadingPack } from "../../src/work/ContextPackDisclosure";
import { buildContextPack } from "../../src/lib/contextPack";

const hit = (id: number) => ({ message_id: id, project_id: 1, thread_id: 2, score: 1, rank: id, content: `source ${id}`, created_at: "2026-01-01T00:00:00Z", project_name: "P", thread_title: "T", source: "lexical", score_components: null });
const pack = (count: number) => buildContextPack(Array.from({ length: count }, (_, i) => hit(i + 1)), { maxHits: 12, maxCharsPerHit: 2400, query: "wall", mode: "lexical", scope: { project_ids: [1], thread_ids: [2] } });

afterEach(cleanup);

describe("a leading context pack", () => {
  it.each([
    ["a pack and a question", `${pack(5)}\n\nWhen was the wall rebuilt?`, "When was the wall rebuilt?", "Context pack · 5 sources"],
    ["a pack of one source", `${pack(1)}\n\nWhy?`, "Why?", "Context pack · 1 source"],
    ["a pack whose body is not a document", "[[CONTEXT_PACK]]\nnot json\n[[/CONTEXT_PACK]]\n\nStill asked", "Still asked", "Context pack"],
  ])("is split off %s", (_case, content, text, label) => {
    const split = splitLeadingPack(content);
    expect(split?.text).toBe(text);
    expect(contextPackLabel(split?.sourceCount ?? null)).toBe(label);
  });

  it.each([
    ["no pack", "Plain question"],
    ["a pack further down", `Look at this:\n${pack(2)}`],
    ["a pack that never closes", "[[CONTEXT_PACK]]\n{\"source_count\": 2}\nquestion"],
  ])("is not found in a message with %s", (_case, content) => {
    expect(splitLeadingPack(content)).toBeNull();
  });

  it("stays closed in the bubble until opened, and then shows the pack as text", () => {
    render(<MessageBubble id={1} role="user" content={`${pack(3)}\n\nWhen was the wall rebuilt?`} timestamp="2026-01-01T10:00:00Z" onRegenerate={() => undefined} />);
    const disclosure = screen.getByTestId("context-pack") as HTMLDetailsElement;
    expect(disclosure.open).toBe(false);
    expect(screen.getByText("Context pack · 3 sources")).toBeTruthy();
    expect(screen.getByText("When was the wall rebuilt?")).toBeTruthy();
    fireEvent.click(screen.getByText("Context pack · 3 sources"));
    expect(disclosure.textContent).toContain('"selected_sources"');
  });
});
