// The sidebar's way back to the selection the Library and Projects last showed in this visit.
import { afterEach, describe, expect, it } from "vitest";
import { forgetVisitedAddresses, noteVisitedAddress, visitAddressOf } from "../../src/app/visitAddresses";

afterEach(() => forgetVisitedAddresses());

describe("visit addresses", () => {
  it.each([
    ["the last selection of the section", [["/library/3/30", ""]], "/library", "/library/3/30"],
    ["the newest of several", [["/projects/1", ""], ["/projects/2/20", ""]], "/projects", "/projects/2/20"],
    ["the section's own address before any visit", [], "/library", "/library"],
    ["each section its own", [["/library/3/30", ""], ["/projects/2", ""]], "/library", "/library/3/30"],
    ["a message jump left out", [["/projects/2/20", "?msg=200"]], "/projects", "/projects/2/20"],
    ["pages outside the sections unchanged", [["/lab", ""]], "/lab", "/lab"],
    ["a section's deeper link unchanged", [["/library/3/30", ""]], "/library/5", "/library/5"],
  ])("%s", (_case, visits, link, expected) => {
    for (const [pathname, search] of visits as Array<[string, string]>) noteVisitedAddress(pathname, search);
    expect(visitAddressOf(link)).toBe(expected);
  });
});
