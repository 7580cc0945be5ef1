// Checks of what a page shows, each run inside the page (`page.evaluate(fn)`), so each function is
// self-contained. They answer lists of problems in words; an empty list means the screen passes.

/**
 * Every visible text (and every shown placeholder) against its background under WCAG AA: 4.5:1, or 3:1 for
 * large text (24 px, or 18.66 px bold). Exempt, as WCAG has it: disabled controls, decorative text hidden from
 * assistive technology, and the gradient-filled wordmark. With a dialog open only the topmost dialog counts:
 * the page behind is dimmed and blurred on purpose; `scopeSelector` names another such overlay (the last one
 * shown counts).
 */
export function contrastProblems(scopeSelector = null) {
  const canvas = document.createElement("canvas");
  canvas.width = 1;
  canvas.height = 1;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  // The canvas turns any CSS colour (oklch, color-mix, ...) into sRGB bytes.
  const parse = (css) => {
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = "rgba(0, 0, 0, 0)";
    context.fillStyle = css;
    context.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
    return { r, g, b, a: a / 255 };
  };
  const over = (top, below) => ({
    r: top.r * top.a + below.r * (1 - top.a),
    g: top.g * top.a + below.g * (1 - top.a),
    b: top.b * top.a + below.b * (1 - top.a),
    a: 1,
  });
  const luminance = ({ r, g, b }) => {
    const linear = (v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  const ratio = (a, b) => {
    const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  };
  const hex = ({ r, g, b }) => "#" + [r, g, b].map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");
  const COLOUR = /(?:rgba?|oklch|oklab|lab|lch|hsla?|hwb|color)\([^()]*\)|#[0-9a-f]{3,8}\b/gi;

  // The backgrounds an element's text can stand on: each layer from the canvas down to the element, a gradient
  // giving one candidate per colour stop.
  const backgroundsOf = (element) => {
    const chain = [];
    for (let node = element; node; node = node.parentElement) chain.unshift(node);
    let candidates = [{ r: 255, g: 255, b: 255, a: 1 }];
    const rootStyle = getComputedStyle(document.documentElement);
    const bodyStyle = getComputedStyle(document.body);
    // The canvas takes the root's background, or the body's when the root has none.
    const canvasColour = parse(rootStyle.backgroundColor).a > 0 ? rootStyle.backgroundColor : bodyStyle.backgroundColor;
    candidates = candidates.map((below) => over(parse(canvasColour), below));
    for (const node of chain) {
      const style = getComputedStyle(node);
      const colour = parse(style.backgroundColor);
      if (colour.a > 0) candidates = candidates.map((below) => over(colour, below));
      const stops = style.backgroundImage.includes("gradient") ? style.backgroundImage.match(COLOUR) ?? [] : [];
      if (stops.length > 0) {
        const next = [];
        for (const below of candidates) for (const stop of stops) next.push(over(parse(stop), below));
        candidates = next;
      }
    }
    return candidates;
  };

  const opacityOf = (element) => {
    let opacity = 1;
    for (let node = element; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    return opacity;
  };

  const disabled = (element) => {
    if (element.closest(":disabled, [aria-disabled='true']")) return true;
    const label = element.closest("label");
    return Boolean(label && label.control && label.control.disabled);
  };

  const exempt = (element) => {
    if (disabled(element) || element.closest("[aria-hidden='true']")) return true;
    const style = getComputedStyle(element);
    return style.backgroundClip === "text" || style.webkitBackgroundClip === "text";
  };

  const large = (style) => {
    const size = parseFloat(style.fontSize);
    return size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
  };

  const problems = [];
  const judge = (element, text, colourText, style) => {
    const foreground = parse(colourText);
    foreground.a *= opacityOf(element);
    const needed = large(style) ? 3 : 4.5;
    for (const background of backgroundsOf(element)) {
      const shown = over(foreground, background);
      const value = ratio(shown, background);
      if (value + 0.005 < needed) {
        problems.push(`${value.toFixed(2)}:1 "${text.slice(0, 50)}" ${hex(shown)} on ${hex(background)}`);
        return;
      }
    }
  };

  const shown = [...document.querySelectorAll(scopeSelector ?? "[role='dialog']")].filter((element) => element.checkVisibility());
  const scope = shown.length > 0 ? shown[shown.length - 1] : document.body;
  for (const element of scope.querySelectorAll("*")) {
    if (!element.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
    const rect = element.getBoundingClientRect();
    // Screen-reader-only text is clipped to a pixel.
    if (rect.width <= 1 || rect.height <= 1 || exempt(element)) continue;
    const style = getComputedStyle(element);
    const ownText = [...element.childNodes]
      .filter((node) => node.nodeType === Node.TEXT_NODE)
      .map((node) => node.data)
      .join("")
      .trim();
    if (ownText !== "") judge(element, ownText, style.color, style);
    const field = element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement;
    if (field && element.type !== "checkbox" && element.type !== "radio") {
      if (element.value !== "") judge(element, element.value, style.color, style);
      else if (element.placeholder) {
        judge(element, `placeholder ${element.placeholder}`, getComputedStyle(element, "::placeholder").color, style);
      }
    }
    if (element instanceof HTMLSelectElement && element.selectedOptions.length > 0) {
      judge(element, element.selectedOptions[0].text, style.color, style);
    }
  }
  return problems;
}

/**
 * Content that runs out of the window or out of its own box: the document or the main area scrolling sideways,
 * or a block sticking out past its parent's edge where nothing clips it.
 */
export function overflowProblems() {
  const problems = [];
  const root = document.documentElement;
  if (root.scrollWidth > root.clientWidth + 1) problems.push(`document ${root.scrollWidth} > ${root.clientWidth}`);
  const main = document.getElementById("main-content");
  if (main && main.scrollWidth > main.clientWidth + 1) problems.push(`main ${main.scrollWidth} > ${main.clientWidth}`);

  const name = (element) => {
    const text = (element.getAttribute("aria-label") ?? element.textContent ?? "").trim().slice(0, 40);
    return `${element.tagName.toLowerCase()} "${text}"`;
  };
  const dialogs = [...document.querySelectorAll("[role='dialog']")];
  const scope = dialogs.length > 0 ? dialogs[dialogs.length - 1] : document.body;
  for (const element of scope.querySelectorAll("*")) {
    const parent = element.parentElement;
    if (!parent || !element.checkVisibility()) continue;
    const style = getComputedStyle(element);
    if (style.position === "absolute" || style.position === "fixed" || style.display.startsWith("inline")) continue;
    if (getComputedStyle(parent).overflowX !== "visible") continue;
    const box = element.getBoundingClientRect();
    const frame = parent.getBoundingClientRect();
    if (box.width <= 1 || frame.width <= 1) continue;
    if (box.right > frame.right + 1 || box.left < frame.left - 1) {
      problems.push(`${name(element)} spans ${box.left.toFixed(0)}–${box.right.toFixed(0)} in ${name(parent)} ${frame.left.toFixed(0)}–${frame.right.toFixed(0)}`);
    }
  }
  return problems;
}

/** The words of an element's text that are drawn on more than one line, i.e. broken inside the word. */
export function wordsSplitAcrossLines(element) {
  const split = [];
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (const match of node.data.matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      const tops = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
      if (tops.size > 1) split.push(match[0]);
    }
  }
  return split;
}
