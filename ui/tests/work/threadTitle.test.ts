// What an untitled thread is shown by, while its stored title stays empty.
import { describe, expect, it } from "vitest";
import { firstWords, threadDisplayTitle } from "../../src/work/threadTitle";

const day = new Date("2024-03-05T10:00:00Z").toLocaleDateString();

describe("thread titles", () => {
  it.each([
    ["a stored title as it is", { title: "Compost heap", created_at: "2024-03-05T10:00:00Z" }, "Which roses?", "Compost heap"],
    ["an empty title by the first message's words", { title: "", created_at: "2024-03-05T10:00:00Z" }, "Which roses climb?", "(Untitled: Which roses climb?)"],
    ["a blank title like an empty one", { title: "   ", created_at: "2024-03-05T10:00:00Z" }, "Hello", "(Untitled: Hello)"],
    ["without a first message, by its day", { title: "", created_at: "2024-03-05T10:00:00Z" }, null, `(Untitled thread, ${day})`],
    ["a blank first message like none", { title: "", created_at: "2024-03-05T10:00:00Z" }, " \n ", `(Untitled thread, ${day})`],
    ["without a day that reads as one, plainly", { title: "", created_at: "soon" }, null, "(Untitled thread)"],
  ])("%s", (_case, thread, first, expected) => {
    expect(threadDisplayTitle(thread, first)).toBe(expected);
  });

  it("cuts long first words at a word and marks the cut", () => {
    const words = firstWords("Which climbing roses do well on a cold north-facing brick wall in a windy garden?");
    expect(words.endsWith("…")).toBe(true);
    expect(words.length).toBeLessThanOrEqual(49);
    expect(words).toBe("Which climbing roses do well on a cold…");
    expect(firstWords("Line one\n\nline   two")).toBe("Line one line two");
  });
});
