import { afterEach, describe, expect, it, vi } from "vitest";
import { detectExportProvider } from "../../src/lib/importExport";
import { fragmentTagChips, projectRouteBase } from "../../src/lib/knowledgeLabels";

afterEach(() => vi.restoreAllMocks());

describe("labels", () => {
  it.each([
    ["/home/u/OpenAI-data.zip", "chatgpt"],
    ["/x/claude/chatgpt.json", "chatgpt"],
    ["/exports/xai-2024/data.zip", "grok"],
    ["/exports/anthropic.zip", "claude"],
    ["/exports/data.zip", null],
  ])("guesses %s as %s", (path, provider) => {
    expect(detectExportProvider(path)).toBe(provider);
  });

  it.each([
    ["2024", ["2024"]],
    ['["a","b"]', ["a", "b"]],
    ["a, b", ["a", "b"]],
  ])("fragment tags %s give %j", (tags, chips) => {
    expect(fragmentTagChips(tags)).toEqual(chips);
  });

  it("routes a known manual project to /projects, others to /library, unknown ones to /projects", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const projects = [
      { id: 1, origin: "manual" },
      { id: 2, origin: "chatgpt" },
    ];
    expect([1, 2, 3].map((id) => projectRouteBase(projects, id))).toEqual(["/projects", "/library", "/projects"]);
  });
});
