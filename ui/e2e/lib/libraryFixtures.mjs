// Small, made-up ChatGPT export archives for the library page tests: stored zip entries of text or
// bytes, a conversation builder, and one archive with a hostile message and two images.
import { crc32 } from "node:zlib";

/** A zip archive of stored (uncompressed) entries; each entry is [name, text or Buffer]. */
export function zipOf(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, content] of entries) {
    const nameBytes = Buffer.from(name, "utf8");
    const data = Buffer.isBuffer(content) ? content : Buffer.from(content, "utf8");
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    locals.push(local, nameBytes, data);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, nameBytes);
    offset += 30 + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

/** A ChatGPT conversation of alternating user and assistant texts, one second apart. */
export function conversation(title, time, texts) {
  const mapping = {};
  texts.forEach((text, i) => {
    mapping[`n${i}`] = {
      parent: i ? `n${i - 1}` : null,
      message: { author: { role: i % 2 ? "assistant" : "user" }, create_time: time + i, content: { parts: [text] } },
    };
  });
  return { title, create_time: time, current_node: `n${texts.length - 1}`, mapping };
}

// A 2×2 red PNG.
export const TINY_PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==",
  "base64",
);

// An SVG that would run script if it were ever shown as a document rather than an image.
export const SCRIPTED_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8" onload="window.__pwned = 4">' +
  '<script>window.__pwned = 5</script><rect width="8" height="8" fill="blue"/></svg>';

export const HOSTILE_MESSAGE = [
  "Here is **bold** text <script>window.__pwned = 1</script>",
  "",
  '<img src="x" onerror="window.__pwned = 2">',
  "",
  "[run me](javascript:window.__pwned=3) and [data](data:text/html,<b>x</b>) and [safe](https://example.org/page)",
  "",
  "| a | b |",
  "|---|---|",
  "| 1 | 2 |",
  "",
  "- [x] done",
  "- [ ] open",
  "",
  "A note.[^1]",
  "",
  "[^1]: The footnote.",
].join("\n");

export const GARDEN_TITLE = "Garden planning";
export const HOSTILE_TITLE = "Odd formatting";
export const PREFERENCE_TEXT = "I prefer raised beds for tomatoes.";

/** The archive the page tests import: two conversations (one hostile, newest) and two images. */
export function libraryArchive() {
  const conversations = [
    conversation(GARDEN_TITLE, 1700000000, [PREFERENCE_TEXT, "Raised beds drain well.", "When should I plant?", "After the last frost."]),
    conversation(HOSTILE_TITLE, 1710000000, [HOSTILE_MESSAGE, "Noted."]),
  ];
  return zipOf([
    ["conversations.json", JSON.stringify(conversations)],
    ["file-garden.png", TINY_PNG],
    ["file-sketch.svg", SCRIPTED_SVG],
  ]);
}
