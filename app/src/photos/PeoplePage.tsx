// People in Photos: the groups of faces the core computes, the suggestion
// to confirm, a person's page with its photos, and the dialogs that name,
// merge, re-cover and correct a person. Every decision is the core's; this
// renders and sends intents.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { translate } from "../i18n/i18n";
import { thumbUrl } from "../drive/thumbs";
import { promptName } from "../shell/dialogs";
import type { Location } from "../shell/routes";
import { notify, openDialog } from "../shell/services";
import { people, photos, type FaceBox, type PeopleList, type PeopleSuggestion, type PersonAnswer, type PersonCard, type PersonDetail } from "./client";
import { AnalysisBanner, useAnalysis } from "./AnalysisPanel";
import { onPeopleChanged } from "./client";

type Navigate = (location: Location) => void;

function go(navigate: Navigate, folder: string) {
  navigate({ section: "photos", folder, query: "" });
}

function failed(e: unknown) {
  notify(translate("Não foi possível concluir: {0}", (e as Error).message));
}

export function photosCount(n: number): string {
  return `${n} ${n === 1 ? translate("foto") : translate("fotos")}`;
}

// The face cut out of its photo's thumbnail: the box, widened to a square
// around its centre, fills the avatar.
export function FaceAvatar(props: { face: FaceBox; size: number; label?: string }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void thumbUrl(props.face.id).then((u) => live && setUrl(u));
    return () => {
      live = false;
    };
  }, [props.face.id]);
  const { x, y, w, h } = props.face;
  const side = Math.max(1, Math.min(1000, Math.max(w, h)));
  const cx = x + w / 2;
  const cy = y + h / 2;
  const left = Math.min(Math.max(cx - side / 2, 0), 1000 - side);
  const top = Math.min(Math.max(cy - side / 2, 0), 1000 - side);
  const scale = (1000 / side) * 100;
  const style: React.CSSProperties = {
    width: props.size,
    height: props.size,
    backgroundImage: url ? `url(${url})` : undefined,
    backgroundSize: `${scale}% ${scale}%`,
    backgroundPosition: `${side >= 1000 ? 0 : (left / (1000 - side)) * 100}% ${side >= 1000 ? 0 : (top / (1000 - side)) * 100}%`,
  };
  return <span className="face-avatar" style={style} role="img" aria-label={props.label ?? ""} />;
}

export function usePeople(): PeopleList | null {
  const [list, setList] = useState<PeopleList | null>(null);
  useEffect(() => {
    let live = true;
    const load = () => void people.list().then((l) => live && setList(l), () => undefined);
    load();
    const off = onPeopleChanged(load);
    return () => {
      live = false;
      off();
    };
  }, []);
  return list;
}

export function PersonChip(props: { card: PersonCard; onOpen: () => void; size?: number }) {
  const { card } = props;
  return (
    <button className="person-chip" onClick={props.onOpen} data-person={card.id}>
      <FaceAvatar face={card.cover} size={props.size ?? 96} label={card.name || translate("Sem nome")} />
      <span className="card-title">{card.name || translate("Adicionar nome")}</span>
      <span className="muted">{photosCount(card.count)}</span>
    </button>
  );
}

function SuggestionCard(props: { suggestion: PeopleSuggestion; onSkip: () => void }) {
  const s = props.suggestion;
  const answer = async (yes: boolean) => {
    try {
      await people.answer(s, yes);
    } catch (e) {
      failed(e);
    }
  };
  return (
    <section className="people-suggestion" aria-label={translate("É a mesma pessoa?")}>
      <h2>{translate("É a mesma pessoa?")}</h2>
      <p className="muted">{translate("Isso ajuda o Pelagon a agrupar melhor. Fica salvo para todos os seus aparelhos.")}</p>
      <div className="suggestion-faces">
        <FaceAvatar face={s.face} size={88} />
        <span className="equals">=</span>
        <FaceAvatar face={s.personFace} size={88} label={s.name} />
      </div>
      <div className="suggestion-buttons">
        <button className="primary" onClick={() => void answer(true)}>
          {translate("Sim")}
          {s.name ? translate(", é {0}", s.name) : ""}
        </button>
        <button onClick={() => void answer(false)}>{translate("Não")}</button>
        <button onClick={props.onSkip}>{translate("Não sei, pular")}</button>
      </div>
    </section>
  );
}

export function PeoplePage(props: { navigate: Navigate }) {
  const list = usePeople();
  const status = useAnalysis();
  const [skipped, setSkipped] = useState<Set<string>>(new Set());
  const [showHidden, setShowHidden] = useState(false);
  if (!list) return null;
  if (!list.faces) {
    return (
      <div className="photos-view">
        <div className="empty-state">
          <h2>{translate("Reconhecimento de rostos desligado")}</h2>
          <p>{translate("Quando ligado, o Pelagon agrupa as fotos por pessoa. A análise roda nos seus aparelhos (computador ou celular) e só o resultado vai para o seu Telegram. Nenhuma foto é enviada para outros serviços.")}</p>
          <button className="primary" onClick={() => void photos.setPrefs({ faces: true }).catch(failed)}>{translate("Ligar o reconhecimento")}</button>
        </div>
      </div>
    );
  }
  const suggestion = list.suggestions.find((s) => !skipped.has(`${s.group}>${s.person}`));
  const visible = list.groups.filter((g) => !g.hidden);
  const hidden = list.groups.filter((g) => g.hidden);
  const named = visible.filter((g) => g.named && g.name);
  const unnamed = visible.filter((g) => !(g.named && g.name));
  const open = (g: PersonCard) => go(props.navigate, `pessoa:${g.id}`);
  return (
    <div className="photos-view people-page">
      <div className="head-row">
        <h1 className="view-title">{translate("Pessoas")}</h1>
      </div>
      <AnalysisBanner status={status} />
      {list.busy && list.groups.length > 0 && <div className="banner" role="status">{translate("Procurando rostos…")}</div>}
      {suggestion && (
        <SuggestionCard suggestion={suggestion} onSkip={() => setSkipped(new Set([...skipped, `${suggestion.group}>${suggestion.person}`]))} />
      )}
      {list.groups.length === 0 && (
        <div className="empty-state">
          {list.busy || !list.ready ? (
            <>
              <h2>{translate("Procurando rostos…")}</h2>
              <p>{translate("As pessoas aparecem aqui conforme as fotos são analisadas.")}</p>
            </>
          ) : (
            <>
              <h2>{translate("Nenhuma pessoa ainda")}</h2>
              <p>{translate("As pessoas reconhecidas aparecerão aqui quando o Pelagon encontrar rostos nas suas fotos (a mesma pessoa em pelo menos duas).")}</p>
            </>
          )}
        </div>
      )}
      {named.length > 0 && (
        <div className="people-grid">
          {named.map((g) => <PersonChip key={g.id} card={g} onOpen={() => open(g)} />)}
        </div>
      )}
      {unnamed.length > 0 && named.length > 0 && (
        <h2 className="people-heading">
          {translate("Sem nome")} <span className="muted">{translate("toque para dar um nome")}</span>
        </h2>
      )}
      {unnamed.length > 0 && (
        <div className="people-grid">
          {unnamed.map((g) => <PersonChip key={g.id} card={g} onOpen={() => open(g)} />)}
        </div>
      )}
      {hidden.length > 0 && (
        <>
          <button className="chip link" onClick={() => setShowHidden(!showHidden)}>
            {showHidden ? translate("Esconder") : translate("Mostrar")} {translate("pessoas escondidas (")}{hidden.length})
          </button>
          {showHidden && (
            <div className="people-grid">
              {hidden.map((g) => <PersonChip key={g.id} card={g} onOpen={() => open(g)} />)}
            </div>
          )}
        </>
      )}
    </div>
  );
}

// ---- a person ----

type TimelineProps = {
  view: "person";
  arg: string;
  title: string;
  subtitle?: string;
  empty: [string, string];
  actions?: ReactNode;
  selectionActions?: (ids: string[], clear: () => void) => ReactNode;
};

function yearSpan(years: [number, number]): string {
  if (!years[0]) return "";
  const a = new Date(years[0]).getFullYear();
  const b = new Date(years[1]).getFullYear();
  return a === b ? `${a}` : `${a} – ${b}`;
}

function nameDialog(person: PersonDetail, moveTo: (id: string) => void) {
  promptName({
    title: person.name ? translate("Renomear pessoa") : translate("Quem é esta pessoa?"),
    initial: person.name,
    button: translate("Salvar"),
    run: async (text) => {
      const answer = await people.act("name", person.id, { text });
      if (answer.merged) notify(translate("Juntada com “{0}”", answer.name || text.trim()));
      moveTo(answer.id);
    },
  });
}

function FacesDialog(props: { person: PersonDetail; mode: "cover" | "wrong"; close: () => void; moveTo: (id: string) => void }) {
  const { person, mode } = props;
  const [shown, setShown] = useState(60);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const faces = useMemo(() => {
    const list = [...person.faces];
    if (mode === "cover") list.sort((a, b) => b.w * b.h * b.s - a.w * a.h * a.s);
    else list.sort((a, b) => b.far - a.far);
    return list;
  }, [person, mode]);
  const title = mode === "cover"
    ? translate("Escolher a foto de capa")
    : translate("Rostos que não são {0}", person.name || translate("desta pessoa"));
  const pick = async (key: string) => {
    if (mode === "cover") {
      try {
        const answer = await people.act("cover", person.id, { keys: [key] });
        notify(translate("Capa alterada"));
        props.close();
        props.moveTo(answer.id);
      } catch (e) {
        failed(e);
      }
      return;
    }
    const next = new Set(chosen);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setChosen(next);
  };
  const remove = async () => {
    try {
      const n = chosen.size;
      const answer = await people.act("remove_faces", person.id, { keys: [...chosen] });
      notify(n === 1 ? translate("Rosto tirado desta pessoa") : translate("{0} rostos tirados desta pessoa", n));
      props.close();
      props.moveTo(answer.id);
    } catch (e) {
      failed(e);
    }
  };
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && props.close()}>
      <div className="dialog faces-dialog" role="dialog" aria-label={title}>
        <h2>{title}</h2>
        <p className="muted">
          {mode === "cover"
            ? translate("Toque no rosto que vai aparecer como capa.")
            : translate("Toque nos rostos marcados errado. Os mais diferentes aparecem primeiro. Eles não voltam para esta pessoa.")}
        </p>
        <div className="dialog-body face-grid">
          {faces.slice(0, shown).map((f) => (
            <button key={f.key} className={"face-pick" + (chosen.has(f.key) || (mode === "cover" && f.key === person.cover.key) ? " on" : "")}
              aria-pressed={chosen.has(f.key)} onClick={() => void pick(f.key)}>
              <FaceAvatar face={f} size={72} />
            </button>
          ))}
        </div>
        {faces.length > shown && (
          <button className="chip link" onClick={() => setShown(shown + 60)}>{translate("Mostrar mais ({0})", faces.length - shown)}</button>
        )}
        <div className="dialog-buttons">
          <button onClick={props.close}>{translate("Cancelar")}</button>
          {mode === "wrong" && (
            <button className="danger" disabled={chosen.size === 0} onClick={() => void remove()}>
              {chosen.size === 0 ? translate("Não é esta pessoa") : translate("Não é esta pessoa ({0})", chosen.size)}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

function MergeDialog(props: { person: PersonDetail; close: () => void; moveTo: (id: string) => void }) {
  const { person } = props;
  const [list, setList] = useState<PersonCard[] | null>(null);
  const [filter, setFilter] = useState("");
  const [target, setTarget] = useState<PersonCard | null>(null);
  useEffect(() => {
    void people.list().then((l) => setList(l.groups.filter((g) => g.id !== person.id)), failed);
  }, [person.id]);
  const label = person.name ? `“${person.name}”` : translate("esta pessoa");
  const title = translate("Juntar {0} com…", label);
  const wanted = filter.trim().toLocaleLowerCase();
  const shown = (list ?? []).filter((g) => !wanted || g.name.toLocaleLowerCase().includes(wanted));
  const join = async () => {
    if (!target) return;
    try {
      const answer = await people.act("merge", person.id, { other: target.id });
      notify(translate("Juntada com “{0}”", target.name || person.name || translate("Sem nome")));
      props.close();
      props.moveTo(answer.id);
    } catch (e) {
      failed(e);
    }
  };
  const survivorName = target?.name || person.name;
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && props.close()}>
      <div className="dialog merge-dialog" role="dialog" aria-label={target ? translate("Confirmar junção") : title}>
        {!target ? (
          <>
            <h2>{title}</h2>
            <p className="muted">{translate("Use quando o mesmo rosto virou duas pessoas. As fotos das duas ficam juntas.")}</p>
            <input value={filter} onChange={(e) => setFilter(e.target.value)} placeholder={translate("Procurar pelo nome")} aria-label={translate("Procurar pelo nome")} />
            <div className="dialog-body merge-choices">
              {list && shown.length === 0 && <p className="muted">{translate("Nenhuma outra pessoa.")}</p>}
              {shown.map((g) => (
                <button key={g.id} className="merge-choice" onClick={() => setTarget(g)}>
                  <FaceAvatar face={g.cover} size={40} />
                  <span>{g.name || translate("Sem nome")}</span>
                  <span className="muted">{photosCount(g.count)}</span>
                </button>
              ))}
            </div>
            <div className="dialog-buttons"><button onClick={props.close}>{translate("Cancelar")}</button></div>
          </>
        ) : (
          <>
            <h2>{translate("Confirmar junção")}</h2>
            <div className="merge-pair">
              {[person as PersonCard, target].map((g) => (
                <div key={g.id} className="merge-side">
                  <FaceAvatar face={g.cover} size={64} />
                  <span>{g.name || translate("Sem nome")}</span>
                  <span className="muted">{photosCount(g.count)}</span>
                </div>
              ))}
            </div>
            <p>
              {translate("Vai ficar uma pessoa só")}
              {survivorName ? `, ${survivorName},` : ""} {translate("com cerca de")} {person.count + target.count}{" "}
              {translate("fotos. Se mudar de ideia, dá para separar as fotos depois na página da pessoa.")}
            </p>
            <div className="dialog-buttons">
              <button onClick={() => setTarget(null)}>{translate("Voltar")}</button>
              <button className="primary" onClick={() => void join()}>{translate("Juntar")}</button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

export function PersonPage(props: { id: string; navigate: Navigate; Timeline: (p: TimelineProps) => ReactNode }) {
  const [answer, setAnswer] = useState<PersonAnswer | null>(null);
  const [filter, setFilter] = useState("");
  useEffect(() => {
    let live = true;
    const load = () => void people.group(props.id).then((a) => live && setAnswer(a), () => undefined);
    load();
    const off = onPeopleChanged(load);
    return () => {
      live = false;
      off();
    };
  }, [props.id]);
  const moveTo = (id: string) => {
    if (id !== props.id) go(props.navigate, `pessoa:${id}`);
  };
  useEffect(() => {
    if (answer && "redirect" in answer) go(props.navigate, `pessoa:${answer.redirect}`);
  }, [answer, props.navigate]);
  if (!answer || "redirect" in answer) return null;
  if ("missing" in answer) {
    return (
      <div className="empty-state">
        <h2>{answer.loading ? translate("Carregando…") : translate("Pessoa não encontrada")}</h2>
        <p>{translate("Ela pode ter sido juntada com outra pessoa ou ter mudado de grupo.")}</p>
      </div>
    );
  }
  const person = answer.group;
  const act = async (run: () => Promise<{ id: string }>, text?: string) => {
    try {
      const { id } = await run();
      if (text) notify(text);
      moveTo(id);
    } catch (e) {
      failed(e);
    }
  };
  const line = [photosCount(person.count), yearSpan(person.years)].filter(Boolean).join(" · ") + (person.hidden ? translate(" · escondida") : "");
  const arg = filter ? `${person.id}|${filter}` : person.id;
  const header = (
    <div className="person-header">
      <FaceAvatar face={person.cover} size={72} label={person.name} />
      <div>
        <button className="person-name" onClick={() => nameDialog(person, moveTo)}>{person.name || translate("Adicionar nome")}</button>
        <div className="muted">{line}</div>
      </div>
    </div>
  );
  return (
    <div className="person-page">
      {header}
      <div className="person-actions">
        <button onClick={() => nameDialog(person, moveTo)}>{person.name ? translate("Renomear") : translate("Dar nome")}</button>
        <button onClick={() => openDialog((close) => <FacesDialog person={person} mode="cover" close={close} moveTo={moveTo} />)}>{translate("Trocar capa")}</button>
        <button onClick={() => openDialog((close) => <FacesDialog person={person} mode="wrong" close={close} moveTo={moveTo} />)}>{translate("Tirar rostos errados")}</button>
        <button onClick={() => openDialog((close) => <MergeDialog person={person} close={close} moveTo={moveTo} />)}>{translate("Juntar com…")}</button>
        <button onClick={() => void act(() => people.act("hide", person.id, { flag: !person.hidden }),
          person.hidden ? translate("A pessoa voltou a aparecer em Explorar") : translate("Pessoa escondida de Explorar e de Pessoas"))}>
          {person.hidden ? translate("Mostrar") : translate("Esconder")}
        </button>
        <button onClick={async () => {
          try {
            const page = await photos.view("person", arg, "month", 0);
            const ids = page.rows.flatMap((r) => (r.t === "item" ? [r.item.id] : []));
            const name = person.name || translate("Pessoa");
            const { id } = await photos.createAlbum(name, ids);
            notify(translate("Álbum “{0}” criado", name));
            go(props.navigate, `album:${id}`);
          } catch (e) {
            failed(e);
          }
        }}>{translate("Criar álbum")}</button>
      </div>
      <div className="chip-row" role="group" aria-label={translate("Filtros")}>
        <button className={"chip" + (filter === "" ? " on" : "")} onClick={() => setFilter("")}>{translate("Todas")}</button>
        <button className={"chip" + (filter === "only" ? " on" : "")} onClick={() => setFilter("only")}>{translate("Só esta pessoa")}</button>
        {person.with.map((w) => (
          <button key={w.id} className={"chip" + (filter === `with:${w.id}` ? " on" : "")} onClick={() => setFilter(`with:${w.id}`)}>
            {translate("Com")} {w.name}
          </button>
        ))}
      </div>
      {props.Timeline({
        view: "person",
        arg,
        title: person.name || translate("Sem nome"),
        empty: [translate("Pessoa não encontrada"), translate("Ela pode ter sido juntada com outra pessoa ou ter mudado de grupo.")],
        selectionActions: (ids, clear) => (
          <>
            <button onClick={() => void act(async () => {
              const a = await people.act("remove_photos", person.id, { photos: ids });
              clear();
              return a;
            }, ids.length === 1 ? translate("Foto tirada desta pessoa") : translate("{0} fotos tiradas desta pessoa", ids.length))}>
              {translate("Não é esta pessoa")}
            </button>
            {ids.length === 1 && (
              <button onClick={() => {
                const face = person.faces.find((f) => f.id === ids[0]);
                if (!face) return;
                void act(async () => {
                  const a = await people.act("cover", person.id, { keys: [face.key] });
                  clear();
                  return a;
                }, translate("Capa alterada"));
              }}>{translate("Usar como capa")}</button>
            )}
          </>
        ),
      })}
    </div>
  );
}

// The people row of the viewer's information panel.
export function PhotoPeople(props: { id: string; open: (personId: string) => void }) {
  const [list, setList] = useState<{ id: string; name: string; face: FaceBox }[]>([]);
  useEffect(() => {
    let live = true;
    void people.inPhoto(props.id).then((l) => live && setList(l), () => undefined);
    return () => {
      live = false;
    };
  }, [props.id]);
  if (list.length === 0) return null;
  return (
    <div className="info-row photo-people">
      <div>{translate("Pessoas")}</div>
      <div className="people-faces">
        {list.map((p) => (
          <button key={p.id} className="photo-person" onClick={() => props.open(p.id)}>
            <FaceAvatar face={p.face} size={44} />
            <span>{p.name || translate("Sem nome")}</span>
          </button>
        ))}
      </div>
    </div>
  );
}
