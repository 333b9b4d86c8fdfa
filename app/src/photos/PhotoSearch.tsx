// The Photos search: what the top bar's box does in Photos and the results
// view (route "busca:<query>"), which the Drive search's "Abrir nas Fotos"
// opens too.
// The core matches the photos (names, folders, dates, places, people and
// the text read in them); this keeps the recent searches and renders.
import { useState, type ReactNode } from "react";
import { translate } from "../i18n/i18n";
import { getPref, setPref } from "../settings/settings";
import type { Location } from "../shell/routes";
import type { PhotoViewName } from "./client";
import { rememberSearch } from "./recent";

type Navigate = (location: Location) => void;

const RECENT_KEY = "photos.recent";

async function recentSearches(): Promise<string[]> {
  try {
    const stored = JSON.parse((await getPref(RECENT_KEY)) ?? "[]");
    return Array.isArray(stored) ? stored.filter((s): s is string => typeof s === "string") : [];
  } catch {
    return [];
  }
}

// The top bar's box in Photos: a query opens its results and joins the
// recent searches; an empty one goes back to the timeline.
export async function submitPhotoSearch(text: string, navigate: Navigate): Promise<void> {
  const q = text.trim();
  if (!q) {
    navigate({ section: "photos", folder: "timeline", query: "" });
    return;
  }
  const next = rememberSearch(await recentSearches(), q);
  await setPref(RECENT_KEY, JSON.stringify(next)).catch(() => undefined);
  navigate({ section: "photos", folder: `busca:${q}`, query: "" });
}

type SearchTimeline = (p: { view: PhotoViewName; arg: string; title: string; empty: [string, string]; actions?: ReactNode }) => ReactNode;

const KINDS: [string, string][] = [
  ["all", "Tudo"],
  ["photos", "Fotos"],
  ["videos", "Vídeos"],
  ["favorites", "Favoritos"],
];

export function PhotoSearch(props: { query: string; navigate: Navigate; Timeline: SearchTimeline }) {
  const [kind, setKind] = useState("all");
  const q = props.query.trim();
  return (
    <>
      <div className="chips photo-search-kinds" role="group" aria-label={translate("Pesquisar fotos")}>
        {KINDS.map(([k, label]) => (
          <button key={k} className={"chip" + (kind === k ? " active" : "")} aria-pressed={kind === k} onClick={() => setKind(k)}>
            {translate(label)}
          </button>
        ))}
      </div>
      {props.Timeline({
        view: "search",
        arg: `${kind}|${q}`,
        title: translate("Resultados para “") + q + "”",
        empty: [
          translate("Nenhuma foto encontrada"),
          translate("Pesquise por pessoa, cidade, coisa (praia, carro, documento), texto escrito na foto (ex.: “nota fiscal cimento”), mês ou ano (ex.: “julho 2024”). Dá para combinar: “Ana praia 2024”."),
        ],
      })}
    </>
  );
}
