// Above the Drive search's results: the photos whose written text holds every
// term of the query (the core matches them against the things document), the
// first twelve, and the way into the Photos search for all of them. Nothing
// shows while there is no such photo.
import { useEffect, useState } from "react";
import { call } from "../bridge/client";
import { translate } from "../i18n/i18n";
import { displayName, type DriveItem } from "./model";
import { Thumb } from "./thumbs";
import { ItemIcon } from "./icons";

export interface PhotoTextMatches {
  count: number;
  items: DriveItem[];
}

export function PhotoTextResults(props: { query: string; version: number; open: (item: DriveItem) => void; openPhotos: (page: string) => void }) {
  const [found, setFound] = useState<PhotoTextMatches | null>(null);
  useEffect(() => {
    let live = true;
    setFound(null);
    if (props.query.trim()) {
      void call<PhotoTextMatches>("photos_text_search", { text: props.query }).then(
        (m) => live && setFound(m),
        () => live && setFound(null),
      );
    }
    return () => {
      live = false;
    };
  }, [props.query, props.version]);
  if (!found || found.count === 0) return null;
  return (
    <section className="photo-text" aria-label={translate("Texto encontrado dentro de fotos")}>
      <div className="home-head">
        <h3>{translate("Texto encontrado dentro de fotos")}</h3>
        <button className="btn link" onClick={() => props.openPhotos(`busca:${props.query.trim()}`)}>
          {translate("Abrir nas Fotos")}
        </button>
      </div>
      <div className="recent-strip">
        {found.items.map((item) => (
          <button key={item.id} className="photo-text-card" title={displayName(item)} onClick={() => props.open(item)}>
            <Thumb id={item.id} className="photo-text-thumb" fallback={<ItemIcon item={item} large />} />
          </button>
        ))}
      </div>
    </section>
  );
}
