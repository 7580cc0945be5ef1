// The backend's records are declared once, in the generated file; a page module that needs one re-exports it. A
// hand-written copy drifts from the backend unnoticed, since the compiler only checks it against itself.
import { describe, expect, it } from "vitest";
import GENERATED_SOURCE from "../../src/types/backendRecords.ts?raw";

const PAGE_SOURCES: Record<string, string> = import.meta.glob(
  ["../../src/**/*.{ts,tsx}", "!../../src/types/backendRecords.ts"],
  { query: "?raw", import: "default", eager: true },
);

function generatedRecordNames(): string[] {
  return [...GENERATED_SOURCE.matchAll(/^export (?:interface|type) (\w+)/gm)].map((match) => match[1]);
}

// Where `text` declares `name` itself: an interface or a type alias, exported or not. Re-exports and imports
// (`export type { Name } from`, `import { type Name }`) are not declarations.
function declarationLines(text: string, name: string): number[] {
  const declaration = new RegExp(`\\b(?:interface ${name}\\b\\s*(?:<[^>]*>\\s*)?(?:\\{|extends\\b)|type ${name}\\b\\s*(?:<[^>]*>\\s*)?=)`);
  return text.split("\n").flatMap((line, index) => (declaration.test(line) ? [index + 1] : []));
}

describe("backend record declarations", () => {
  it.each([
    ["export interface ModelRun {", [1]],
    ["interface ModelRun extends RunBase {", [1]],
    ["export interface ModelRun<T> {", [1]],
    ["export type ModelRun = {\n  id: number;\n};", [1]],
    ["type ModelRun<T> = Base<T>;", [1]],
    ['export type { ModelRun } from "../types/backendRecords";', []],
    ['import { invokeCommand, type ModelRun } from "./runCommands";', []],
    ["export interface ModelRunRow {", []],
    ["export type ModelRunStatus = string;", []],
  ])("finds the declarations in %j", (text, lines) => {
    expect(declarationLines(text, "ModelRun")).toEqual(lines);
  });

  it("are written only in the generated file", () => {
    const names = generatedRecordNames();
    expect(names).toContain("ModelRun");
    expect(Object.keys(PAGE_SOURCES)).toContain("../../src/lib/runCommands.ts");
    const copies = Object.entries(PAGE_SOURCES).flatMap(([file, text]) =>
      names.flatMap((name) => declarationLines(text, name).map((line) => `${file}:${line} ${name}`)),
    );
    expect(copies).toEqual([]);
  });
});
