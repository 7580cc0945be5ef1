// A read the Lab asks again for the same turn is answered once while nothing may have changed its rows.
import { afterEach, describe, expect, it } from "vitest";
import { invokeCommand } from "../../src/lib/invokeCommand";
import { reusedBetweenWrites } from "../../src/lib/readCache";
import { installBridge } from "../support/bridge";

afterEach(() => {
  Reflect.deleteProperty(window, "__QUILLMARK_IPC__");
});

type Step = { read: string } | { write: true } | { newBridge: true };

describe("a read reused between writes", () => {
  it.each<[string, Step[], number]>([
    ["is asked once for the same arguments", [{ read: "tides" }, { read: "tides" }], 1],
    ["is asked again for other arguments", [{ read: "tides" }, { read: "storm" }, { read: "tides" }], 3],
    ["is asked again after a write", [{ read: "tides" }, { write: true }, { read: "tides" }], 2],
    ["is asked again on another bridge", [{ read: "tides" }, { newBridge: true }, { read: "tides" }], 2],
  ])("%s", async (_case, steps, asked) => {
    let calls = installBridge({ retrieve: (args) => ({ hits: [args.query] }), create_project: () => ({ id: 1 }) });
    const reads: Array<[string, Record<string, unknown>]>[] = [calls];
    const read = reusedBetweenWrites((query: string) => invokeCommand<{ hits: string[] }>("retrieve", { query }));
    for (const step of steps) {
      if ("read" in step) expect(await read(step.read)).toEqual({ hits: [step.read] });
      else if ("write" in step) await invokeCommand("create_project", { name: "p" });
      else {
        calls = installBridge({ retrieve: (args) => ({ hits: [args.query] }) });
        reads.push(calls);
      }
    }
    expect(reads.flat().filter(([name]) => name === "retrieve")).toHaveLength(asked);
  });

  it("asks again after a failed read, and gives each caller a copy of its own", async () => {
    let fail = true;
    const calls = installBridge({
      retrieve: () => {
        if (fail) throw "Index unavailable";
        return { hits: ["a"] };
      },
    });
    const read = reusedBetweenWrites(() => invokeCommand<{ hits: string[] }>("retrieve", {}));
    await expect(read(undefined)).rejects.toBe("Index unavailable");
    fail = false;
    const first = await read(undefined);
    first.hits.push("changed by its caller");
    expect(await read(undefined)).toEqual({ hits: ["a"] });
    expect(calls.filter(([name]) => name === "retrieve")).toHaveLength(2);
  });
});
