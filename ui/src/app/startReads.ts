// What the document's head asks for while the page's own code is still on its way; the build bundles this module
// into /start-reads.js, a classic script, with the files of every page module. It sends the key restore's reads
// (the credential store's status and, once the store answers that it is available, each built-in provider's key),
// the start-up gate's (the capsule registry and the capsule status) and the first reads of the page at the address
// shown, and asks for that page's module files. Each answer serves the page's first call of the same command with
// the same arguments (earlyReads.ts), so nothing is sent twice; the page's own code waits only for what is left.
import { builtinProviders } from "../lib/builtinProviders";
import { sendEarlyReads } from "../lib/readCache";
import { firstReadsAt, routeAt } from "./routeTable";

/** The files of each page module (its own and those it imports that the entry does not), by module name. */
export type PageFiles = Readonly<Record<string, readonly string[]>>;

export function sendStartReads(pathname: string, pageFiles: PageFiles, search = ""): void {
  const [status] = sendEarlyReads([
    ["get_credential_store_status", {}],
    ["get_capsule_registry", {}],
    ["get_capsule_status", {}],
  ]);
  const shown = routeAt(pathname);
  if (shown !== null) preloadModules(pageFiles[shown.route.page] ?? []);
  const { reads, laterReads } = firstReadsAt(pathname, search);
  sendEarlyReads(reads);
  // The backend answers one command at a time: the page's other reads queue behind the keys, not before them.
  const sendLaterReads = () => void sendEarlyReads(laterReads);
  status?.then((answer) => {
    if ((answer as { available?: unknown } | null)?.available === true) {
      sendEarlyReads(builtinProviders.map(({ id }) => ["get_provider_credential", { providerId: id }]));
    }
    sendLaterReads();
  }, sendLaterReads);
}

// The links the build's own module preloading adds, so that it finds them there and adds none of its own.
function preloadModules(files: readonly string[]): void {
  for (const file of files) {
    const link = document.createElement("link");
    link.rel = "modulepreload";
    link.as = "script";
    link.crossOrigin = "";
    link.href = file;
    document.head.appendChild(link);
  }
}
