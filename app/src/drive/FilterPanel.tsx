// The search filter panel: edits a copy of the filters and shows the live
// result count of that copy on its apply button.
import { useState } from "react";
import { formatCount } from "../i18n/format";
import { translate, tx } from "../i18n/i18n";
import { DialogFrame } from "../shell/dialogs";
import type { ViewRequest } from "./client";
import { useViewTotal } from "./live";
import { filtersJson, NO_FILTERS, periodOf, type SearchFilters, type SearchGroup, type SizeBucket } from "./views";

const GROUPS: [SearchGroup, string][] = [
  ["folder", tx("Pastas")],
  ["doc", tx("Documentos")],
  ["pdf", tx("PDFs")],
  ["sheet", tx("Planilhas")],
  ["slides", tx("Apresentações")],
  ["image", tx("Fotos")],
  ["video", tx("Vídeos")],
  ["audio", tx("Músicas")],
  ["zip", tx("Compactados")],
  ["other", tx("Outros")],
];
const DATES: [number, string][] = [
  [1, tx("Hoje")],
  [7, tx("7 dias")],
  [30, tx("30 dias")],
  [365, tx("Este ano")],
];
const SIZES: [SizeBucket, string][] = [
  ["s", tx("Até 10 MB")],
  ["m", tx("10 MB a 100 MB")],
  ["l", tx("100 MB a 1 GB")],
  ["xl", tx("Mais de 1 GB")],
];

// A date as the value of a date input (local time).
function dayValue(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

export function FilterPanel(props: {
  request: ViewRequest; // the search on screen; the panel counts its copy against it
  folder: { id: string; name: string } | null; // the search folder, when the search started inside one
  initial: SearchFilters;
  here: boolean; // limited to the search folder
  apply: (f: SearchFilters, here: boolean) => void;
  close: () => void;
}) {
  const [f, setF] = useState<SearchFilters>(props.initial);
  const [here, setHere] = useState(props.here);
  const within = here && props.folder ? props.folder.id : null;
  const count = useViewTotal({ ...props.request, filters: filtersJson(f, within), searchFolder: within ?? "root" });
  const [custom, setCustom] = useState(() => {
    const p = f.period ?? { from: Date.now() - 29 * 86_400_000, to: Date.now() };
    return { open: !!f.period, first: dayValue(p.from), last: dayValue(p.to) };
  });
  const choosePeriod = (first: string, last: string) => {
    setCustom({ open: true, first, last });
    const period = periodOf(first, last);
    if (period) setF((cur) => ({ ...cur, days: null, period }));
  };
  const chip = (on: boolean, label: string, toggle: () => void) => (
    <button key={label} className={"chip" + (on ? " on" : "")} aria-pressed={on} onClick={toggle}>
      {label}
    </button>
  );
  return (
    <DialogFrame
      title={translate("Filtros")}
      onClose={props.close}
      buttons={
        <>
          <button
            className="btn"
            onClick={() => {
              setF(NO_FILTERS);
              setCustom((c) => ({ ...c, open: false }));
            }}
          >
            {translate("Limpar")}
          </button>
          <button
            className="btn primary"
            onClick={() => {
              props.apply(f, here);
              props.close();
            }}
          >
            {count === null ? translate("Ver resultados") : count === 1 ? translate("Ver 1 resultado") : translate("Ver {0} resultados", formatCount(count))}
          </button>
        </>
      }
    >
      <h4>
        {translate("Tipo")} <span className="muted">{translate("pode marcar vários")}</span>
      </h4>
      <div className="chip-row">
        {GROUPS.map(([g, label]) =>
          chip(f.types.has(g), translate(label), () => {
            const types = new Set(f.types);
            if (types.has(g)) types.delete(g);
            else types.add(g);
            setF({ ...f, types });
          }),
        )}
      </div>
      <h4>{translate("Data de modificação")}</h4>
      <div className="chip-row">
        {DATES.map(([d, label]) =>
          chip(f.days === d && !f.period, translate(label), () => {
            setCustom((c) => ({ ...c, open: false }));
            setF({ ...f, period: null, days: f.days === d && !f.period ? null : d });
          }),
        )}
        {chip(custom.open, translate("Escolher período"), () => {
          if (custom.open) {
            setCustom((c) => ({ ...c, open: false }));
            setF({ ...f, period: null });
          } else choosePeriod(custom.first, custom.last);
        })}
      </div>
      {custom.open && (
        <div className="period-row">
          <label>
            {translate("De")} <input type="date" value={custom.first} onChange={(e) => choosePeriod(e.target.value, custom.last)} />
          </label>
          <label>
            {translate("Até")} <input type="date" value={custom.last} onChange={(e) => choosePeriod(custom.first, e.target.value)} />
          </label>
        </div>
      )}
      <h4>{translate("Tamanho")}</h4>
      <div className="chip-row">{SIZES.map(([b, label]) => chip(f.size === b, translate(label), () => setF({ ...f, size: f.size === b ? null : b })))}</div>
      {props.folder && (
        <>
          <h4>{translate("Onde")}</h4>
          <div className="chip-row">
            {chip(!here, translate("Em qualquer pasta"), () => setHere(false))}
            {chip(here, translate("Só em “{0}”", props.folder.name || translate("nesta pasta")), () => setHere(true))}
          </div>
        </>
      )}
      <div className="chip-row">
        {chip(f.starred, translate("Com estrela"), () => setF({ ...f, starred: !f.starred }))}
        {chip(f.offline, translate("Offline"), () => setF({ ...f, offline: !f.offline }))}
        {chip(f.trash, translate("Na lixeira"), () => setF({ ...f, trash: !f.trash }))}
      </div>
      <p className="tip">{translate("Dica: use \"frase exata\" entre aspas, -palavra para excluir e .pdf (ou outra extensão) para o tipo de arquivo.")}</p>
    </DialogFrame>
  );
}
