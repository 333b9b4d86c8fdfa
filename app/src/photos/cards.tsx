// The cards the Photos views share: an album, a trip or a place with its
// cover, title and subtitle.
import { Thumb } from "../drive/thumbs";
import { translate } from "../i18n/i18n";
import type { PlaceCard as Place, TripCard } from "./client";
import { itemsCount, tripSubtitle } from "./labels";

export function Card(props: { cover?: { id: string }; title: string; subtitle: string; badge?: string; onOpen: () => void }) {
  return (
    <button className="photo-card" onClick={props.onOpen}>
      {props.cover ? <Thumb id={props.cover.id} className="photo-thumb" fallback={<span className="photo-ph" />} /> : <span className="photo-ph" />}
      {props.badge && <span className="badge trip">{props.badge}</span>}
      <span className="card-title">{props.title}</span>
      <span className="muted">{props.subtitle}</span>
    </button>
  );
}

export function tripTitle(t: TripCard): string {
  return translate("Viagem a {0}", t.city);
}

export function TripCardView(props: { trip: TripCard; onOpen: () => void }) {
  const t = props.trip;
  return <Card cover={t.cover} title={tripTitle(t)} subtitle={tripSubtitle(t.start, t.end, t.count)} badge={translate("Viagem")} onOpen={props.onOpen} />;
}

// A city: its name, then the state in Brazil or the country elsewhere, and
// the count.
export function PlaceCardView(props: { place: Place; onOpen: () => void }) {
  const p = props.place;
  return <Card cover={p.cover} title={p.city} subtitle={(p.cc === "BR" ? p.admin : p.country) + " · " + itemsCount(p.count)} onOpen={props.onOpen} />;
}
