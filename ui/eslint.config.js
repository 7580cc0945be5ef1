// Lint rules of the page: the recommended JavaScript and TypeScript sets, React's hooks rules and the page's layers.
import path from "node:path";
import { fileURLToPath } from "node:url";
import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";
import { defineConfig } from "eslint/config";

// The page's layers. app/ is the frame: it composes the pages and may import anything. The bottom (lib/ for the
// bridge, storage, settings and providers; hooks/; components/; types/) is what every page stands on, so it
// imports no feature and not the frame. A feature imports the bottom and the features listed before it here,
// and of those only the modules each names as its face; never the frame. One direction keeps features from
// growing into each other in circles, and the named faces let a feature change its inside without a look at
// any other feature. A new folder under src/ has to be placed in one of these lists before it lints.
const PAGE_SOURCE = fileURLToPath(new URL("./src/", import.meta.url));
const FRAME = "app";
const BOTTOM = new Set(["lib", "hooks", "components", "types"]);
const FEATURES = [
  ["capsule", ["BackupExportGuide", "CapsuleCard", "CapsuleSettingsPanel", "capsuleCommands", "capsuleStore", "capsuleText", "capsuleTypes"]],
  ["onboarding", ["FirstRunChecklist"]],
  ["lifecycle", ["ImproveLifecycle", "lifecycleReads"]],
  ["memory", ["CreateMemoryProposalFromMessageModal", "CreateProposalModal", "ExportBundleModal", "actions"]],
  ["work", ["AddToCurationModal", "AnnotationModal", "AnnotationsPanel", "MediaAssetsPanel", "MessageBubble", "PackSources", "threadTitle", "workCommands", "workStore"]],
  ["runs", ["runDrawer/RunDetailDrawer"]],
  ["knowledge", []],
  ["improve", []],
  ["readiness", ["PrepareForSharingPanel", "SystemCheckPanel", "readinessChecks"]],
  ["settings", []],
];
const FEATURE_RANK = new Map(FEATURES.map(([name], rank) => [name, rank]));
const FEATURE_FACE = new Map(FEATURES.map(([name, face]) => [name, new Set(face)]));

// Where a file under src/ stands: its folder and its module path inside it, without extension. Files at the top
// of src/ (main.tsx) stand with the frame.
function pagePlace(file) {
  const inside = path.relative(PAGE_SOURCE, file);
  if (inside.startsWith("..") || path.isAbsolute(inside)) return null;
  const parts = inside.split(path.sep);
  if (parts.length === 1) return { folder: FRAME, module: parts[0] };
  return { folder: parts[0], module: parts.slice(1).join("/").replace(/\.(tsx?|jsx?|mjs)$/, "") };
}

function layerRefusal(from, to) {
  if (from.folder === FRAME || to.folder === from.folder) return null;
  if (BOTTOM.has(from.folder)) {
    return BOTTOM.has(to.folder) ? null : `${from.folder}/ is the page's bottom: it imports no feature and not app/.`;
  }
  if (!FEATURE_RANK.has(from.folder)) return `src/${from.folder}/ is neither the frame, the bottom nor a listed feature.`;
  if (BOTTOM.has(to.folder)) return null;
  if (to.folder === FRAME) return "A feature imports not app/: what it needs from there belongs in lib/, hooks/, components/ or types/.";
  if (!FEATURE_RANK.has(to.folder)) return `src/${to.folder}/ is neither the frame, the bottom nor a listed feature.`;
  if (FEATURE_RANK.get(to.folder) > FEATURE_RANK.get(from.folder)) {
    return `${from.folder}/ stands below ${to.folder}/ and cannot import it; move what both use down into the bottom.`;
  }
  if (!FEATURE_FACE.get(to.folder).has(to.module)) {
    return `${to.folder}/${to.module} is inside ${to.folder}/; import only the modules it names as its face.`;
  }
  return null;
}

const pageLayers = {
  rules: {
    imports: {
      meta: { type: "problem", schema: [] },
      create(context) {
        const from = pagePlace(context.filename);
        if (!from) return {};
        const check = (source) => {
          if (typeof source?.value !== "string" || !source.value.startsWith(".")) return;
          const to = pagePlace(path.resolve(path.dirname(context.filename), source.value));
          const refusal = to && layerRefusal(from, to);
          if (refusal) context.report({ node: source, message: refusal });
        };
        return {
          ImportDeclaration: (node) => check(node.source),
          ExportNamedDeclaration: (node) => check(node.source),
          ExportAllDeclaration: (node) => check(node.source),
          ImportExpression: (node) => check(node.source),
        };
      },
    },
  },
};

// Dialogs have one way to ask for first focus: the dialog focuses the control marked data-autofocus.
// React's autoFocus on a bare element runs first and is then overridden by the dialog.
const FIRST_FOCUS = {
  selector: "JSXOpeningElement[name.name=/^[a-z]/] > JSXAttribute[name.name='autoFocus']",
  message: 'Mark the first focus with data-autofocus="true" (TextField\'s autoFocus prop sets it).',
};

// Only lib/ talks to the bridge, so every command passes the read cache's rules on its way.
const BRIDGE_OUTSIDE_LIB = {
  selector: "MemberExpression[property.name='__QUILLMARK_IPC__']",
  message: "Send commands through lib/invokeCommand; only lib/ touches the bridge.",
};

export default defineConfig(
  { ignores: ["dist", "node_modules", "test-results"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    files: ["src/**/*.{ts,tsx}", "tests/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { layers: pageLayers },
    rules: {
      "layers/imports": "error",
      // A leading underscore marks a value left unused on purpose, as the compiler's own check allows.
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", destructuredArrayIgnorePattern: "^_" },
      ],
      "no-restricted-syntax": ["error", FIRST_FOCUS, BRIDGE_OUTSIDE_LIB],
    },
  },
  {
    // The tests put a fake bridge in place of the desktop's.
    files: ["src/lib/**/*.{ts,tsx}", "tests/**/*.{ts,tsx}"],
    rules: { "no-restricted-syntax": ["error", FIRST_FOCUS] },
  },
  {
    // The test doubles take the decoded JSON a page sends, whatever its shape.
    files: ["tests/**/*.{ts,tsx}"],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
  {
    // The browser tests run in Node; the functions they hand to the page run in the page.
    files: ["e2e/**/*.mjs"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ["*.config.{js,ts}"],
    languageOptions: { globals: globals.node },
  },
);
