import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@testing-library/react";
import MarkdownContent, { safeMarkdownUrl } from "../../src/components/MarkdownContent";

afterEach(() => cleanup());

const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

describe("MarkdownContent with hostile content", () => {
  const hostile = [
    "Hello <script>window.__pwned = 1</script> there",
    "",
    '<img src=x onerror="window.__pwned = 2">',
    "",
    "<a href=\"javascript:alert(1)\">raw link</a>",
    "",
    "[x](javascript:alert(1)) [d](data:text/html,<script>alert(1)</script>) [v](vbscript:msgbox) [f](file:///etc/passwd)",
    "[app](/settings) [rel](threads/2) [proto](//example.com/x) [tab](java\tscript:alert(1))",
    "",
    "<javascript:alert(2)>",
    "",
    "![svg](data:image/svg+xml,<svg onload=alert(1)>) ![html](data:text/html,hi) ![rel](/icon.png)",
    "",
    '<iframe src="https://example.com"></iframe><style>body{display:none}</style>',
  ].join("\n");

  it("renders no element, attribute or URL that could run or navigate", () => {
    const { container } = render(<MarkdownContent content={hostile} />);
    for (const tag of ["script", "iframe", "style", "img", "object", "embed"]) {
      expect(container.querySelector(tag), tag).toBeNull();
    }
    for (const el of container.querySelectorAll("*")) {
      for (const attr of el.getAttributeNames()) expect(attr.startsWith("on"), `${el.tagName} ${attr}`).toBe(false);
    }
    // No link survives: every one above is a script, data, file or relative URL.
    expect([...container.querySelectorAll("a")].map((a) => a.getAttribute("href"))).toEqual([]);
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("shows raw HTML as text and keeps the words of dropped links", () => {
    const { container } = render(<MarkdownContent content={hostile} />);
    const text = container.textContent ?? "";
    expect(text).toContain("<script>window.__pwned = 1</script>");
    expect(text).toContain('<img src=x onerror="window.__pwned = 2">');
    for (const words of ["x", "d", "v", "f", "app", "rel", "proto"]) {
      expect([...container.querySelectorAll("span")].some((s) => s.textContent === words), words).toBe(true);
    }
  });
});

describe("MarkdownContent with GitHub-flavoured Markdown", () => {
  const gfm = [
    "| Name | Count |",
    "| :--- | ---: |",
    "| apples | 3 |",
    "",
    "A claim.[^1] See [the site](https://example.com/a?b=1) or [mail](mailto:me@example.com).",
    "",
    "- [x] done",
    "- [ ] open",
    "",
    `![dot](${PNG}) ![remote](https://example.com/p.png)`,
    "",
    "[^1]: The note.",
  ].join("\n");

  it("renders tables, footnotes and task lists", () => {
    const { container } = render(<MarkdownContent content={gfm} />);
    const cells = [...container.querySelectorAll("table td")].map((td) => td.textContent);
    expect(cells).toEqual(["apples", "3"]);
    expect(container.querySelector("table")?.parentElement?.className).toContain("overflow-x-auto");

    const boxes = [...container.querySelectorAll<HTMLInputElement>("input[type=checkbox]")];
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([
      [true, true],
      [false, true],
    ]);

    const ref = container.querySelector<HTMLAnchorElement>("a[data-footnote-ref]");
    expect(ref?.textContent).toBe("1");
    const target = ref!.getAttribute("href")!;
    expect(target.startsWith("#")).toBe(true);
    expect(ref!.hasAttribute("target")).toBe(false);
    expect(container.querySelector(`[id="${target.slice(1)}"]`)?.textContent).toContain("The note.");
  });

  it("opens outside links in a new window without opener and keeps raster images", () => {
    const { container } = render(<MarkdownContent content={gfm} />);
    const outside = [...container.querySelectorAll("a")].filter((a) => !a.getAttribute("href")!.startsWith("#"));
    expect(outside.map((a) => [a.getAttribute("href"), a.target, a.rel])).toEqual([
      ["https://example.com/a?b=1", "_blank", "noopener noreferrer"],
      ["mailto:me@example.com", "_blank", "noopener noreferrer"],
    ]);
    expect([...container.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual([
      PNG,
      "https://example.com/p.png",
    ]);
  });

  it("gives each rendering its own footnote ids", () => {
    const { container } = render(
      <>
        <MarkdownContent content={gfm} />
        <MarkdownContent content={gfm} />
      </>,
    );
    const ids = [...container.querySelectorAll("[id]")].map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(container.querySelectorAll("[aria-describedby]")).toHaveLength(2);
    for (const ref of container.querySelectorAll("[aria-describedby]")) {
      expect(ids).toContain(ref.getAttribute("aria-describedby"));
    }
  });
});

describe("safeMarkdownUrl", () => {
  const cases: [string, string, string, string | undefined][] = [
    ["https://example.com/x", "href", "a", "https://example.com/x"],
    ["HTTP://Example.com", "href", "a", "http://example.com/"],
    ["mailto:a@example.com", "href", "a", "mailto:a@example.com"],
    ["#user-content-fn-1", "href", "a", "#user-content-fn-1"],
    [" \u0001javascript:alert(1)", "href", "a", undefined],
    ["JaVaScRiPt:alert(1)", "href", "a", undefined],
    ["java\nscript:alert(1)", "href", "a", undefined],
    ["data:text/html,<b>x</b>", "href", "a", undefined],
    ["data:image/png;base64,AAAA", "href", "a", undefined],
    ["vbscript:msgbox", "href", "a", undefined],
    ["file:///etc/passwd", "href", "a", undefined],
    ["app://localhost/settings", "href", "a", undefined],
    ["/settings", "href", "a", undefined],
    ["//example.com/x", "href", "a", undefined],
    ["threads/2", "href", "a", undefined],
    ["", "href", "a", undefined],
    ["data:image/png;base64,AAAA", "src", "img", "data:image/png;base64,AAAA"],
    ["data:image/webp,AAAA", "src", "img", "data:image/webp,AAAA"],
    ["data:image/svg+xml,<svg/>", "src", "img", undefined],
    ["data:text/html,hi", "src", "img", undefined],
    ["https://example.com/a.svg", "src", "img", "https://example.com/a.svg"],
    ["mailto:a@example.com", "src", "img", undefined],
    ["/icon.png", "src", "img", undefined],
    ["https://example.com", "cite", "blockquote", undefined],
  ];
  it.each(cases)("%j as %s of %s", (url, key, tag, expected) => {
    expect(safeMarkdownUrl(url, key, tag)).toBe(expected);
  });
});
