// The media panel's plain rules: its size text, its search and the kind of a tile.
import type { SourceAsset } from "../types/knowledgeTypes";

export function formatAssetSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export function isVideoAsset(asset: Pick<SourceAsset, "mime_type">): boolean {
  return asset.mime_type.startsWith("video/");
}

export function isImageAsset(asset: Pick<SourceAsset, "mime_type">): boolean {
  return asset.mime_type.startsWith("image/");
}

/** Narrows by file name, path, provider and export name; the media type is not searched. */
export function filterAssets(assets: readonly SourceAsset[], search: string): SourceAsset[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...assets];
  return assets.filter((asset) =>
    [asset.file_name, asset.source_path, asset.source_provider, asset.source_export ?? ""]
      .join(" ")
      .toLowerCase()
      .includes(needle),
  );
}
