// Opening a file in the viewer beside the other files of its folder (the
// viewer steps through them and finds subtitles among them). The folder's
// files come from the core's listing of that folder, asked for on opening.
import { openViewer } from "../viewer/host";
import { navigationList } from "../viewer/kinds";
import { PAGE_MAX, viewPage, type Row } from "./client";
import type { DriveItem } from "./model";
import { DEFAULT_SORT, NO_CHIPS, NO_FILTERS, viewRequest } from "./views";

// The first PAGE_MAX rows of a folder in name order; none when it cannot be listed.
export async function folderRows(folderId: string): Promise<Row[]> {
  const request = viewRequest({
    section: "drive", folder: folderId, sort: DEFAULT_SORT, chips: NO_CHIPS, query: "", filters: NO_FILTERS, searchSort: "relevance", within: null,
  });
  try {
    return (await viewPage(request, 0, PAGE_MAX)).rows;
  } catch {
    return [];
  }
}

// `list` is what the viewer steps through (null: the folder's own files);
// items of other folders fall back to `shown`, the rows on screen.
export async function openWithSiblings(item: DriveItem, list: DriveItem[] | null, shown: DriveItem[] = [item]): Promise<void> {
  const siblings = await folderRows(item.parentId);
  const own = siblings.some((r) => r.id === item.id) ? siblings : [item, ...siblings];
  openViewer({
    item,
    list: list ?? navigationList(own),
    siblingsOf: (i) => (i.parentId === item.parentId ? own : shown),
  });
}
