// "Lugares": the located photos on a map (markers clustered by screen
// distance, working without tiles when there is no network) or as a list of
// cities grouped by country (Brazil by state).
import L from "leaflet";
import "leaflet/dist/leaflet.css";
import { useEffect, useMemo, useRef, useState } from "react";
import { translate } from "../i18n/i18n";
import { getPref, setPref } from "../settings/settings";
import { thumbUrl } from "../drive/thumbs";
import { Thumb } from "../drive/thumbs";
import { clusterPoints, countBadge } from "./cluster";
import { photos, type MapPoint, type PlaceCard, type Summary } from "./client";
import { itemsCount } from "./labels";
import { PlaceCardView } from "./cards";

// Tile endpoints are deployment settings of the build.
const TILES = {
  primary: import.meta.env.VITE_MAP_TILES ?? "https://tile.openstreetmap.org/{z}/{x}/{y}.png",
  primaryAttribution: '<a href="https://www.openstreetmap.org/copyright">© OpenStreetMap</a>',
  fallback: import.meta.env.VITE_MAP_TILES_FALLBACK ?? "https://server.arcgisonline.com/ArcGIS/rest/services/World_Street_Map/MapServer/tile/{z}/{y}/{x}",
  fallbackAttribution: "© Esri · © OpenStreetMap",
};

export function PlacesPage(props: { summary: Summary | null; focus: string; openPlace: (key: string) => void }) {
  const [mode, setMode] = useState<"map" | "list">("map");
  useEffect(() => {
    void getPref("places.view").then((v) => v === "list" && setMode("list"));
  }, []);
  const choose = (m: "map" | "list") => {
    setMode(m);
    void setPref("places.view", m);
  };
  const places = props.summary?.places ?? [];
  const unlocated = props.summary?.counts.unlocated ?? 0;
  return (
    <div className="photos-view">
      <div className="head-row">
        <h1 className="view-title">{translate("Lugares")}</h1>
        <span className="spacer" />
        <button className={"chip" + (mode === "map" ? " active" : "")} onClick={() => choose("map")}>{translate("Mapa")}</button>
        <button className={"chip" + (mode === "list" ? " active" : "")} onClick={() => choose("list")}>{translate("Cidades")}</button>
      </div>
      {props.summary && places.length === 0 && (props.summary.counts.photos === unlocated) ? (
        <div className="empty-state">
          <h2>{translate("Nenhuma foto com local ainda")}</h2>
          <p>{translate("As fotos tiradas com o GPS do celular ligado aparecem aqui, no mapa e separadas por cidade. O nome do lugar é descoberto no próprio aparelho, sem consultar a internet.")}</p>
        </div>
      ) : (
        <>
          {unlocated > 0 && <p className="muted">{unlocated} {translate("fotos e vídeos sem local (GPS desligado, prints, fotos recebidas por mensagem…).")}</p>}
          {mode === "map" ? <PlacesMap places={places} focus={props.focus} openPlace={props.openPlace} /> : <CityList places={places} openPlace={props.openPlace} />}
        </>
      )}
    </div>
  );
}

function CityList(props: { places: PlaceCard[]; openPlace: (key: string) => void }) {
  const sections = useMemo(() => {
    const map = new Map<string, { title: string; total: number; cards: PlaceCard[] }>();
    for (const p of props.places) {
      const key = p.cc === "BR" ? `BR|${p.admin}` : p.cc;
      const title = p.cc === "BR" ? translate("Brasil · {0}", p.admin) : p.country;
      let s = map.get(key);
      if (!s) map.set(key, (s = { title, total: 0, cards: [] }));
      s.total += p.count;
      s.cards.push(p);
    }
    return [...map.values()].sort((a, b) => b.total - a.total);
  }, [props.places]);
  return (
    <div className="city-list">
      {sections.map((s) => (
        <section key={s.title}>
          <h2>{s.title} <span className="muted">{itemsCount(s.total)}</span></h2>
          <div className="photo-cards">
            {s.cards.map((p) => <PlaceCardView key={p.key} place={p} onOpen={() => props.openPlace(p.key)} />)}
          </div>
        </section>
      ))}
    </div>
  );
}

function PlacesMap(props: { places: PlaceCard[]; focus: string; openPlace: (key: string) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [points, setPoints] = useState<MapPoint[]>([]);
  const [panel, setPanel] = useState<MapPoint[] | null>(null);
  useEffect(() => {
    void photos.points().then(setPoints, () => setPoints([]));
  }, []);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const map = L.map(el, { minZoom: 2, worldCopyJump: true, attributionControl: true });
    let failures = 0;
    let switched = false;
    let tiles = L.tileLayer(TILES.primary, { maxZoom: 19, attribution: TILES.primaryAttribution });
    const watch = (layer: L.TileLayer) => {
      layer.on("tileload", () => (failures = 0));
      layer.on("tileerror", () => {
        if (++failures < 4 || switched) return;
        switched = true;
        map.removeLayer(tiles);
        tiles = L.tileLayer(TILES.fallback, { maxZoom: 19, attribution: TILES.fallbackAttribution });
        tiles.addTo(map);
      });
    };
    watch(tiles);
    tiles.addTo(map);
    if (document.documentElement.dataset.theme === "dark") el.classList.add("map-dark");

    const focus = props.places.find((p) => p.key === props.focus);
    if (focus) map.setView([focus.lat, focus.lon], 12);
    else if (points.length > 0) map.fitBounds(L.latLngBounds(points.map((p) => [p.lat, p.lon] as [number, number])), { padding: [40, 40], maxZoom: 13 });
    else map.setView([-14.2, -51.9], 4);

    const markers = L.layerGroup().addTo(map);
    const draw = () => {
      markers.clearLayers();
      const bounds = map.getBounds().pad(0.3);
      const inputs = points.filter((p) => bounds.contains([p.lat, p.lon])).map((p) => ({ point: p, px: map.project([p.lat, p.lon], map.getZoom()) }));
      for (const c of clusterPoints(inputs, false)) {
        const lat = c.points.reduce((s, p) => s + p.lat, 0) / c.points.length;
        const lon = c.points.reduce((s, p) => s + p.lon, 0) / c.points.length;
        const newest = c.points.reduce((a, b) => ((b.item.taken ?? b.item.created) > (a.item.taken ?? a.item.created) ? b : a));
        const badge = c.points.length > 1 ? `<span class="map-count">${countBadge(c.points.length, translate(" mil"))}</span>` : "";
        const icon = L.divIcon({ className: "map-marker", html: `<span class="map-photo" data-id="${newest.id}"></span>${badge}`, iconSize: [52, 60], iconAnchor: [26, 60] });
        const marker = L.marker([lat, lon], { icon }).addTo(markers);
        marker.on("click", () => setPanel(c.points));
        void thumbUrl(newest.id).then((url) => {
          const span = marker.getElement()?.querySelector(".map-photo") as HTMLElement | null;
          if (span && url) span.style.backgroundImage = `url("${url}")`;
        });
      }
    };
    draw();
    map.on("zoomend moveend", draw);
    const resize = new ResizeObserver(() => map.invalidateSize());
    resize.observe(el);
    return () => {
      resize.disconnect();
      map.remove();
    };
  }, [points, props.focus, props.places]);

  const panelTitle = () => {
    if (!panel) return "";
    const counts = new Map<string, number>();
    for (const p of panel) {
      const place = props.places.find((pl) => Math.abs(pl.lat - p.lat) < 1.5 && Math.abs(pl.lon - p.lon) < 1.5);
      if (place) counts.set(place.label, (counts.get(place.label) ?? 0) + 1);
    }
    let best = "";
    let n = 0;
    for (const [label, c] of counts) if (c > n) [best, n] = [label, c];
    if (!best) return translate("Fotos");
    return n === panel.length ? best : translate("{0} e arredores", best);
  };
  return (
    <div className="places-map-wrap">
      <div ref={box} className="places-map" role="region" aria-label={translate("Mapa")} />
      {panel && (
        <div className="map-panel">
          <div className="head-row">
            <strong>{panelTitle()}</strong> <span className="muted">{itemsCount(panel.length)}</span>
            <span className="spacer" />
            <button onClick={() => setPanel(null)}>{translate("Fechar")}</button>
          </div>
          <div className="photo-grid">
            {panel.slice(0, 60).map((p) => <Thumb key={p.id} id={p.id} className="photo-thumb" fallback={<span className="photo-ph" />} />)}
          </div>
        </div>
      )}
    </div>
  );
}
