// The one media viewer of the page: any screen asks for a file to be shown
// (`openViewer`), and the shell keeps the viewer mounted above the rest, so
// that a change of route underneath does not close it.
import { useEffect, useState } from "react";
import { download } from "../drive/actions";
import type { DriveItem } from "../drive/model";
import { Viewer, type PhotoExtras } from "./Viewer";

export interface ViewerRequest {
  item: DriveItem;
  list: DriveItem[];
  // The folder's items of a file (the next video and the subtitles).
  siblingsOf: (item: DriveItem) => DriveItem[];
  extras?: PhotoExtras;
}

type Listener = (r: ViewerRequest | null) => void;
const listeners = new Set<Listener>();

export function openViewer(request: ViewerRequest): void {
  const list = request.list.some((i) => i.id === request.item.id) ? request.list : [request.item];
  listeners.forEach((l) => l({ ...request, list }));
}

export function closeViewer(): void {
  listeners.forEach((l) => l(null));
}

export function ViewerHost() {
  const [request, setRequest] = useState<ViewerRequest | null>(null);
  const [shown, setShown] = useState<{ item: DriveItem; fromStart?: boolean } | null>(null);
  useEffect(() => {
    const listener: Listener = (r) => {
      setRequest(r);
      setShown(r ? { item: r.item } : null);
    };
    listeners.add(listener);
    return () => void listeners.delete(listener);
  }, []);
  if (!request || !shown) return null;
  return (
    <Viewer
      item={shown.item}
      list={request.list}
      siblings={request.siblingsOf(shown.item)}
      fromStart={shown.fromStart}
      extras={request.extras}
      onNavigate={(item, fromStart) => setShown({ item, fromStart })}
      onClose={closeViewer}
      onDownload={(item) => void download([item])}
    />
  );
}
