import { describe, expect, it } from "vitest";
import { failureText } from "../../src/lib/failureText";

describe("failure texts", () => {
  it.each([
    ["a command's rejection", "Capsule not found", "Capsule not found", "Capsule not found"],
    ["an error of the page", new Error("Provider credentials require the desktop application."), "Provider credentials require the desktop application.", "Error: Provider credentials require the desktop application."],
    ["a number", 42, "42", "42"],
  ])("%s", (_name, failure, shownByStores, shownByPages) => {
    expect(failureText(failure, { messageOnly: true })).toBe(shownByStores);
    expect(failureText(failure)).toBe(shownByPages);
  });
});
