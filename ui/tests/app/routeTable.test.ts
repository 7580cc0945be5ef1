// The route table's own matcher decides, in the document's head, which page's reads and files go out early; the
// router decides what is shown. Where they disagreed, a page would wait for files and reads nobody sent.
import { matchPath } from "react-router-dom";
import { describe, expect, it } from "vitest";
import { matchRoute, ROUTE_TABLE } from "../../src/app/routeTable";
import PAGE_ROUTES_SOURCE from "../../src/app/pageRoutes.ts?raw";

const ADDRESSES = [
  "/",
  "/library",
  "/library/",
  "/Library/5",
  "/library/5/10",
  "/library/5/10/",
  "/library/5/10/11",
  "/library//5",
  "/library/a%20b",
  "/library/%E0%A4%A",
  "/lab/3",
  "/workspace/1/2",
  "/curations/7",
  "/memoryx",
  "/memory/1",
  "/settings",
  "",
];

describe("the route table's matcher", () => {
  it.each(ROUTE_TABLE.map(({ path }) => path))("agrees with the router's on %s", (pattern) => {
    for (const address of ADDRESSES) {
      const router = matchPath(pattern, address);
      expect([address, matchRoute(pattern, address)]).toEqual([address, router === null ? null : { ...router.params }]);
    }
  });
});

describe("the page modules", () => {
  it("are named by the path of the module each loads, which the build names their files by", () => {
    const pages = [...PAGE_ROUTES_SOURCE.matchAll(/^\s*"([^"]+)": lazyPage\(\(\) => import\("([^"]+)"\)\)/gm)];
    expect(pages.length).toBeGreaterThan(0);
    for (const [, name, imported] of pages) expect(new URL(imported, "file:///src/app/").pathname).toBe(`/src/${name}`);
    const lazyNames = new Set(pages.map(([, name]) => name));
    const routed = new Set(ROUTE_TABLE.map(({ page }) => page).filter((page) => page !== "app/WorkspaceRedirect"));
    expect([...routed].filter((page) => !lazyNames.has(page))).toEqual([]);
  });
});
