// Above the Drive search's results: the photos whose written text holds every
// term of the query (the core matches them against the things document), the
// first twelve, and the way into the Photos search for all of them; then the
// persons ("Fotos com {0}") and places ("Fotos em {0}") whose names match,
// six of each, with their photo counts. Nothing shows while nothing matches.
import { useEffect, useState } from "react";
import { call } from "../bridge/client";
import { translate } from "../i18n/i18n";
import { displayName, type DriveItem } from "./model";
import { Thumb } from "./thumbs";
import { ItemIcon } from "./icons";
import { FaceAvatar } from "../photos/PeoplePage";
import type { PersonCard, PlaceCard } from "../photos/client";
import { itemsCount } from "../photos/labels";

export interface PhotoTextMatches {
  count: number;
  items: DriveItem[];
}

// One of the core's photo searches, asked again when the query or the
// drive's version changes; null while nothing is known.
function useFound<T>(command: string, query: string, version: number): T | null {
  const [found, setFound] = useState<T | null>(null);
  useEffect(() => {
    let live = true;
    setFound(null);
    if (query.trim()) {
      void call<T>(command, { text: query }).then(
        (m) => live && setFound(m),
        () => live && setFound(null),
      );
    }
    return () => {
      live = false;
    };
  }, [command, query, version]);
  return found;
}

export function PhotoTextResults(props: { query: string; version: number; open: (item: DriveItem) => void; openPhotos: (page: string) => void }) {
  const found = useFound<PhotoTextMatches>("photos_text_search", props.query, props.version);
  const people = useFound<PersonCard[]>("people_search", props.query, props.version) ?? [];
  const places = useFound<PlaceCard[]>("photos_place_search", props.query, props.version) ?? [];
  return (
    <>
      {found && found.count > 0 && <TextSection found={found} {...props} />}
      {(people.length > 0 || places.length > 0) && (
        <section className="photo-matches" aria-label={translate("Fotos")}>
          {people.map((p) => (
            <button key={p.id} className="photo-match" onClick={() => props.openPhotos(`pessoa:${p.id}`)}>
              <FaceAvatar face={p.cover} size={40} />
              <span>{translate("Fotos com {0}", p.name)}</span>
              <span className="muted">{itemsCount(p.count)}</span>
            </button>
          ))}
          {places.map((p) => (
            <button key={p.key} className="photo-match" onClick={() => props.openPhotos(`lugar:${p.key}`)}>
              {p.cover ? <Thumb id={p.cover.id} className="photo-match-thumb" fallback={<span className="photo-ph" />} /> : <span className="photo-ph" />}
              <span>{translate("Fotos em {0}", p.label)}</span>
              <span className="muted">{itemsCount(p.count)}</span>
            </button>
          ))}
        </section>
      )}
    </>
  );
}

function TextSection(props: { query: string; found: PhotoTextMatches; open: (item: DriveItem) => void; openPhotos: (page: string) => void }) {
  const { found } = props;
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
