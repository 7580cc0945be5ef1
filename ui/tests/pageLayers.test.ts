// The lint rule that keeps the page's layers: each case lints one import line as if written in a file of src/.
import { describe, expect, it } from "vitest";
import { ESLint } from "eslint";

// The tests run from the page's folder, where the lint configuration is.
const eslint = new ESLint();

async function layerMessages(file: string, specifier: string): Promise<string[]> {
  const [result] = await eslint.lintText(`import thing from "${specifier}";\nexport default thing;\n`, {
    filePath: `src/${file}`,
  });
  return result.messages.filter((message) => message.ruleId === "layers/imports").map((message) => message.message);
}

describe("page layers", () => {
  it.each([
    ["lib/storage.ts", "../memory/actions", "bottom"],
    ["components/Modal.tsx", "../app/navigation", "bottom"],
    ["hooks/useNearView.ts", "../work/workStore", "bottom"],
    ["memory/Dashboard.tsx", "../runs/runDrawer/RunDetailDrawer", "stands below"],
    ["capsule/CapsuleCard.tsx", "../onboarding/FirstRunChecklist", "stands below"],
    ["knowledge/Search.tsx", "../work/useWorkPage", "inside work/"],
    ["runs/workspace/useLabStart.ts", "../../work/workActions", "inside work/"],
    ["work/Library.tsx", "../app/navigation", "not app/"],
    ["newplace/Thing.tsx", "../lib/storage", "neither the frame"],
    ["memory/Dashboard.tsx", "../newplace/Thing", "neither the frame"],
  ])("%s refuses %s", async (file, specifier, refusal) => {
    const messages = await layerMessages(file, specifier);
    expect(messages).toHaveLength(1);
    expect(messages[0]).toContain(refusal);
  });

  it.each([
    ["lib/contextPack.ts", "../types/knowledgeTypes"],
    ["components/CollectionSidebar.tsx", "../hooks/useRovingList"],
    ["knowledge/Search.tsx", "../work/AnnotationModal"],
    ["runs/Workspace.tsx", "../memory/CreateProposalModal"],
    ["runs/workspace/useLabStart.ts", "../../work/workStore"],
    ["runs/workspace/useLabStart.ts", "../labTurn"],
    ["settings/AboutTab.tsx", "../../package.json"],
    ["app/pageRoutes.ts", "../improve/evals/runFacts"],
    ["main.tsx", "./app/startPage"],
  ])("%s may import %s", async (file, specifier) => {
    expect(await layerMessages(file, specifier)).toEqual([]);
  });
});
