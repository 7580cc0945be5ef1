import { describe, expect, it } from "vitest";
import { ALL_NAV_ITEMS, NAV_GROUPS, currentNavigationItem, highlightedSidebarPath } from "../../src/app/navigation";

describe("currentNavigationItem", () => {
  it.each([
    ["/", "Workbench", "Memory", "/"],
    ["/library", "Library", "Knowledge", "/library"],
    ["/library/3/9", "Library", "Knowledge", "/library"],
    ["/lab/3/7", "Lab", "Work", "/lab"],
    ["/memory", "Saved Memory", "Memory", "/memory"],
    ["/memory-old", "Library", "Knowledge", null],
    ["/settings/", "Settings", "Platform", "/settings"],
    ["/curations/4", "Evidence Sets", "Knowledge", null],
    ["/fragments", "Fragments", "Knowledge", null],
    ["/nowhere", "Library", "Knowledge", null],
    ["", "Library", "Knowledge", null],
  ])("at %j the header names %s (%s) and the sidebar highlights %j", (path, label, domain, highlighted) => {
    const item = currentNavigationItem(path);
    expect(item.label).toBe(label);
    expect(item.domain).toBe(domain);
    expect(highlightedSidebarPath(path)).toBe(highlighted);
  });

  it("only the Workbench matches exactly, so / never matches deeper paths", () => {
    expect(ALL_NAV_ITEMS.filter((item) => item.end).map((item) => item.label)).toEqual(["Workbench"]);
    expect(currentNavigationItem("/proposals").label).toBe("Proposals");
  });

  it("lists the sidebar items in group order followed by the three header-only items", () => {
    expect(NAV_GROUPS.map((group) => group.name)).toEqual(["Knowledge", "Work", "Memory", "Improve", "Platform"]);
    expect(ALL_NAV_ITEMS.map((item) => item.to)).toEqual([
      "/library", "/search", "/projects", "/lab", "/", "/memory", "/proposals", "/evals", "/dataset", "/training",
      "/settings", "/curations", "/annotations", "/fragments",
    ]);
    expect(currentNavigationItem("/").description).toBe("Memory health and exports");
  });
});
