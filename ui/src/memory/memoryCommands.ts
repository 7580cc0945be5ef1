// The memory commands, one function each, with the records they send and answer. Each sends exactly the
// command's arguments and resolves with its answer or rejects with the backend's error text.
import { invokeCommand } from "../app/invokeCommand";

export interface LocalMemoryApiStatus {
  enabled: boolean;
  url: string | null;
  port: number | null;
}

export interface LocalMemoryApiRequest {
  enabled: boolean;
  port?: number;
}

export type ExportProfile = "portable" | "dgx";

export interface MemoryExportRequest {
  profile?: string;
  export_dir?: string | null;
}

/** Of the export's answer the page reads these fields; the others travel along unread. */
export interface MemoryExportResult {
  exported_at: string;
  profile: string;
  export_dir: string;
  current_truth_path: string;
  [field: string]: unknown;
}

export function getLocalApiStatus(): Promise<LocalMemoryApiStatus> {
  return invokeCommand<LocalMemoryApiStatus>("get_local_memory_api_status");
}

export function configureLocalApi(req: LocalMemoryApiRequest): Promise<LocalMemoryApiStatus> {
  return invokeCommand<LocalMemoryApiStatus>("configure_local_memory_api", { req });
}

export function exportBundle(req: MemoryExportRequest): Promise<MemoryExportResult> {
  return invokeCommand<MemoryExportResult>("export_memory_bundle", { req });
}
