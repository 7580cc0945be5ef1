// The only road from a page to the knowledge commands. Each function names its command once and sends exactly
// the command's arguments; the writes raise "quillnote:knowledge-changed" once the command has succeeded, and a
// failure passes the backend's error text on unchanged without raising anything.
import { invokeCommand, type CommandName } from "./invokeCommand";
import { afterWrite, KNOWLEDGE_CHANGED_EVENT } from "./windowEvents";
import type {
  AddEvidenceItemArgs,
  Annotation,
  CreateAnnotationArgs,
  CreateFragmentArgs,
  Curation,
  CurationItemView,
  IndexStatus,
  ListAnnotationsFilter,
  ListFragmentsArgs,
  MemoryFragment,
  RetrievalRequest,
  RetrievalResponse,
  SourceAsset,
} from "../types/knowledgeTypes";

/** The page-side key of each knowledge command and the backend command it calls. */
export const knowledgeCommands = {
  retrieve: "retrieve",
  getIndexStatus: "get_index_status",
  rebuildIndex: "rebuild_fulltext_index",
  importAiExport: "import_ai_export",
  listAssets: "list_source_assets",
  getAssetDataUrl: "get_source_asset_data_url",
  listAnnotationsForTarget: "list_annotations_for_target",
  listAnnotationsGlobal: "list_annotations_global",
  createAnnotation: "create_annotation",
  deleteAnnotation: "delete_annotation",
  listEvidenceSets: "list_curations",
  createEvidenceSet: "create_curation",
  updateEvidenceSet: "update_curation",
  deleteEvidenceSet: "delete_curation",
  listEvidenceItems: "list_curation_items",
  addEvidenceItem: "add_curation_item",
  removeEvidenceItem: "remove_curation_item",
  reorderEvidenceItems: "reorder_curation_items",
  createFragment: "create_memory_fragment",
  listFragments: "list_memory_fragments",
} as const satisfies Record<string, CommandName>;

function write<T>(name: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  return afterWrite(KNOWLEDGE_CHANGED_EVENT, invokeCommand<T>(name, args));
}

export function retrieve(request: RetrievalRequest): Promise<RetrievalResponse> {
  return invokeCommand<RetrievalResponse>(knowledgeCommands.retrieve, { request });
}

export function getIndexStatus(): Promise<IndexStatus> {
  return invokeCommand<IndexStatus>(knowledgeCommands.getIndexStatus);
}

export function rebuildIndex(): Promise<null> {
  return write<null>(knowledgeCommands.rebuildIndex);
}

/** Answers the import's summary text. */
export function importAiExport(provider: string, path: string): Promise<string> {
  return write<string>(knowledgeCommands.importAiExport, { provider, path });
}

export function listAssets(sourceProvider: string | null, limit = 500, offset = 0): Promise<SourceAsset[]> {
  return invokeCommand<SourceAsset[]>(knowledgeCommands.listAssets, { sourceProvider, limit, offset });
}

export function getAssetDataUrl(assetId: number): Promise<string> {
  return invokeCommand<string>(knowledgeCommands.getAssetDataUrl, { assetId });
}

export function listAnnotationsForTarget(
  targetType: string,
  targetId: number,
  kind: string | null = null,
): Promise<Annotation[]> {
  return invokeCommand<Annotation[]>(knowledgeCommands.listAnnotationsForTarget, { targetType, targetId, kind });
}

export function listAnnotationsGlobal(filter: ListAnnotationsFilter): Promise<Annotation[]> {
  return invokeCommand<Annotation[]>(knowledgeCommands.listAnnotationsGlobal, { filter });
}

export function createAnnotation(args: CreateAnnotationArgs): Promise<Annotation> {
  return write<Annotation>(knowledgeCommands.createAnnotation, { ...args });
}

export function deleteAnnotation(id: number): Promise<null> {
  return write<null>(knowledgeCommands.deleteAnnotation, { id });
}

export function listEvidenceSets(): Promise<Curation[]> {
  return invokeCommand<Curation[]>(knowledgeCommands.listEvidenceSets);
}

export function createEvidenceSet(name: string, description: string | null): Promise<Curation> {
  return write<Curation>(knowledgeCommands.createEvidenceSet, { name, description });
}

export function updateEvidenceSet(id: number, name: string | null, description: string | null): Promise<null> {
  return write<null>(knowledgeCommands.updateEvidenceSet, { id, name, description });
}

export function deleteEvidenceSet(id: number): Promise<null> {
  return write<null>(knowledgeCommands.deleteEvidenceSet, { id });
}

export function listEvidenceItems(curationId: number): Promise<CurationItemView[]> {
  return invokeCommand<CurationItemView[]>(knowledgeCommands.listEvidenceItems, { curationId });
}

export function addEvidenceItem(args: AddEvidenceItemArgs): Promise<null> {
  return write<null>(knowledgeCommands.addEvidenceItem, { ...args });
}

export function removeEvidenceItem(itemId: number): Promise<null> {
  return write<null>(knowledgeCommands.removeEvidenceItem, { itemId });
}

export function reorderEvidenceItems(curationId: number, orderedItemIds: number[]): Promise<null> {
  return write<null>(knowledgeCommands.reorderEvidenceItems, { curationId, orderedItemIds });
}

export function createFragment(args: CreateFragmentArgs): Promise<MemoryFragment> {
  return write<MemoryFragment>(knowledgeCommands.createFragment, { ...args });
}

export function listFragments(args: ListFragmentsArgs): Promise<MemoryFragment[]> {
  return invokeCommand<MemoryFragment[]>(knowledgeCommands.listFragments, { ...args });
}
