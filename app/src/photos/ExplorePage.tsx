// "Explorar": browsing the photos by quick collections, people, places and
// trips; each section shows only when it has something.
import { translate } from "../i18n/i18n";
import type { Location } from "../shell/routes";
import type { Summary } from "./client";
import { PlaceCardView, TripCardView } from "./cards";
import { PersonChip, usePeople } from "./PeoplePage";

type Navigate = (location: Location) => void;

const PEOPLE = 14;
const PLACES = 10;
const TRIPS = 6;

export function ExplorePage(props: { summary: Summary | null; navigate: Navigate }) {
  const people = usePeople();
  const { summary } = props;
  if (!summary) return null;
  const go = (folder: string) => props.navigate({ section: "photos", folder, query: "" });
  const facesOn = summary.prefs.faces;
  const analysisOff = !facesOn && !summary.prefs.things;
  const persons = (people?.groups ?? []).filter((g) => !g.hidden && g.count > 0).slice(0, PEOPLE);
  const places = summary.places.slice(0, PLACES);
  const trips = summary.trips.slice(0, TRIPS);
  const collections: [string, string, number][] = [
    ["videos", "Vídeos", summary.counts.videos],
    ["favoritos", "Favoritos", summary.counts.favorites],
    ["capturas", "Capturas", summary.counts.screenshots],
  ];
  return (
    <div className="photos-view explore-page">
      <h1 className="view-title">{translate("Explorar")}</h1>
      <ul className="quick-collections" aria-label={translate("Coleções rápidas")}>
        {collections.map(([segment, label, count]) => (
          <li key={segment}>
            <button onClick={() => go(segment)}>
              {translate(label)} <span className="muted">{count}</span>
            </button>
          </li>
        ))}
      </ul>
      {analysisOff && (
        <div className="banner" role="status">
          <strong>{translate("A análise das fotos está desligada")}</strong>{" "}
          {translate("Ligue em Configurações das Fotos para o Pelagon agrupar pessoas, coisas e ler textos das fotos. Tudo é feito neste aparelho.")}{" "}
          <button onClick={() => go("config")}>{translate("Ativar")}</button>
        </div>
      )}
      {persons.length > 0 && (
        <section aria-label={translate("Pessoas")}>
          <div className="head-row">
            <h2>{translate("Pessoas")}</h2>
            <span className="spacer" />
            <button onClick={() => go("pessoas")}>{translate("Ver tudo")}</button>
          </div>
          <div className="person-chips">
            {persons.map((g) => <PersonChip key={g.id} card={g} size={84} onOpen={() => go(`pessoa:${g.id}`)} />)}
          </div>
        </section>
      )}
      {places.length > 0 && (
        <section aria-label={translate("Lugares")}>
          <div className="head-row">
            <h2>{translate("Lugares")}</h2>
            <span className="spacer" />
            <button onClick={() => go("lugares")}>{translate("Ver no mapa")}</button>
          </div>
          <div className="photo-cards">
            {places.map((p) => <PlaceCardView key={p.key} place={p} onOpen={() => go(`lugar:${p.key}`)} />)}
          </div>
        </section>
      )}
      {trips.length > 0 && (
        <section aria-label={translate("Viagens")}>
          <div className="head-row">
            <h2>{translate("Viagens")}</h2>
            <span className="spacer" />
            {summary.trips.length > TRIPS && <button onClick={() => go("albuns")}>{translate("Ver tudo")}</button>}
          </div>
          <div className="photo-cards">
            {trips.map((t) => <TripCardView key={t.id} trip={t} onOpen={() => go(`viagem:${t.id}`)} />)}
          </div>
        </section>
      )}
      {!analysisOff && persons.length === 0 && places.length === 0 && (
        <div className="empty-state">
          <h2>{translate("Ainda não há o que explorar")}</h2>
          <p>{translate("Pessoas, lugares e coisas aparecem aqui conforme o Pelagon organiza as suas fotos neste aparelho.")}</p>
        </div>
      )}
    </div>
  );
}
