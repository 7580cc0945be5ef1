// The dialog that shows what will go to the model before it goes. Shared by the chat composer and the Prompt Lab.
import FormDialogFooter from "../components/FormDialogFooter";
import Modal from "../components/Modal";
import StatusBanner from "../components/StatusBanner";
import type { PackDocument, SavedMemoryInjection } from "../lib/contextPack";
import { itemDetail, previewItems } from "./memoryPreview";
import PackSources, { packSourceCount } from "../work/PackSources";
import { FileName } from "../components/ImportedName";

export interface PreviewAsset {
  id: number;
  file_name: string;
  mime_type: string | null;
  stored_path: string | null;
  source_provider: string | null;
}

export interface PromptPreviewDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onConfirm: () => void;
  title: string;
  confirmLabel: string;
  targetLabel: string;
  modeLabel?: string | null;
  role: string;
  prompt: string;
  pack: Partial<PackDocument> | null;
  memoryPreview: SavedMemoryInjection | null;
  memoryRefreshing: boolean;
  memoryScopeLabel: string | null;
  attachedMedia?: readonly PreviewAsset[];
  reviewNotes?: readonly string[];
  /** Why the last confirm from this dialog failed; shown in the dialog, where the user is. */
  error?: string | null;
  busy: boolean;
}

const dash = (value: unknown) => (value == null || value === "" ? "-" : String(value));

function Stat({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded border border-slate-200 p-2 dark:border-slate-700">
      <div className="text-xs text-slate-500 dark:text-slate-400">{label}</div>
      <div className="text-sm font-medium">{value}</div>
    </div>
  );
}

export default function PromptPreviewDialog(props: PromptPreviewDialogProps) {
  const { pack, memoryPreview } = props;
  const media = props.attachedMedia ?? [];
  const notes = (props.reviewNotes ?? []).filter((note) => note.trim() !== "");
  const items = previewItems(memoryPreview);
  // While its send runs the dialog stays: closing it would hide the send's progress and its failure.
  const close = () => {
    if (!props.busy) props.onClose();
  };
  return (
    <Modal
      isOpen={props.isOpen}
      onClose={close}
      title={props.title}
      size="2xl"
      showCloseButton={!props.busy}
      busy={props.busy}
      footer={
        <FormDialogFooter
          cancelLabel="Close"
          confirmLabel={props.confirmLabel}
          busyLabel="Sending..."
          busy={props.busy}
          blank={props.prompt.trim() === ""}
          onCancel={close}
          onConfirm={props.onConfirm}
        />
      }
    >
      <div className="flex flex-col gap-4" data-testid="prompt-preview">
        {props.error != null && props.error !== "" ? <StatusBanner tone="error">{props.error}</StatusBanner> : null}
        <div className="grid grid-cols-2 gap-2 sm:grid-cols-3">
          <Stat label="Target" value={props.targetLabel} />
          <Stat label="Mode" value={props.modeLabel || props.role} />
          <Stat label="Prompt" value={`${props.prompt.length} chars`} />
          <Stat label="Context" value={`${packSourceCount(pack)} sources`} />
          <Stat label="Memory" value={`${memoryPreview?.selected_count ?? 0} items`} />
          <Stat label="Media" value={`${media.length} attachments`} />
        </div>
        {notes.length > 0 ? (
          <section>
            <h3 className="text-sm font-medium">Review notes</h3>
            <ul className="list-disc pl-5 text-sm">
              {notes.map((note) => (
                <li key={note}>{note}</li>
              ))}
            </ul>
          </section>
        ) : null}
        <section>
          <div className="flex items-baseline justify-between">
            <h3 className="text-sm font-medium">Final Prompt</h3>
            <span className="text-xs text-slate-500 dark:text-slate-400">Sent as {props.role}</span>
          </div>
          <pre className="mt-1 max-h-64 overflow-auto whitespace-pre-wrap break-words rounded bg-slate-100 p-2 text-xs dark:bg-slate-800" data-testid="final-prompt">
            {props.prompt !== "" ? props.prompt : "(empty)"}
          </pre>
        </section>
        <section>
          <h3 className="text-sm font-medium">Retrieval Context</h3>
          <p className="text-xs text-slate-500 dark:text-slate-400">
            mode: {dash(pack?.retrieval_mode)} · tokens: {dash(pack?.token_estimate)} · query: {pack == null ? "-" : pack.query ? "yes" : "none"}
          </p>
          {pack == null || packSourceCount(pack) === 0 ? (
            <p className="text-xs">No retrieval sources are attached. Saved memory can still be injected.</p>
          ) : (
            <PackSources pack={pack} limit={8} />
          )}
        </section>
        <section>
          <h3 className="text-sm font-medium">Saved Memory</h3>
          <p className="text-xs text-slate-500 dark:text-slate-400">
            tokens: {dash(memoryPreview?.token_estimate)} · chars: {dash(memoryPreview?.total_chars)} · scope: {dash(props.memoryScopeLabel)}
            {memoryPreview?.truncated ? " · truncated" : ""}
            {props.memoryRefreshing ? " · refreshing..." : ""}
          </p>
          {items.length === 0 ? (
            <p className="text-xs">
              No saved memory is selected for this draft{props.memoryScopeLabel ? ` in ${props.memoryScopeLabel}` : ""}.
            </p>
          ) : (
            <ul className="flex flex-col gap-1 text-xs">
              {items.slice(0, 8).map((item) => (
                <li key={item.id}>
                  <div className="font-medium">
                    {item.key} ({[item.type, item.scope].join(", ")})
                  </div>
                  <div className="text-slate-500 dark:text-slate-400">{itemDetail(item)}</div>
                  <div className="whitespace-pre-wrap break-words">{item.value_preview}</div>
                </li>
              ))}
            </ul>
          )}
        </section>
        {media.length > 0 ? (
          <section>
            <h3 className="text-sm font-medium">Media Attachments</h3>
            <ul className="text-xs">
              {media.map((asset) => (
                <li key={asset.id}>
                  <span className="font-medium">
                    <FileName name={asset.file_name} />
                  </span> {[asset.mime_type, asset.source_provider, asset.stored_path].filter(Boolean).join(" | ")}
                </li>
              ))}
            </ul>
          </section>
        ) : null}
      </div>
    </Modal>
  );
}
