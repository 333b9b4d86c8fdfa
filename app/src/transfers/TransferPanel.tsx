// The panel at the bottom of the window that shows the transfer queue the
// core publishes (event "transfers"); hidden while the queue is empty.
import { useEffect, useState } from "react";
import { call, events, onEvent, onReconnect } from "../bridge/client";
import { formatSize } from "../i18n/format";
import { translate } from "../i18n/i18n";
import { ItemIcon, Icon } from "../drive/icons";
import { confirmAction } from "../shell/dialogs";
import { notify } from "../shell/services";
import { hasActive, headerText, interrupted, queuePosition, statusLine, totals, type TransferTask } from "./panel";
import { announceSaved, watchSaved } from "./saved";

function command(name: string, args: Record<string, unknown> = {}) {
  call(name, args).catch((e) => notify(translate("Não foi possível concluir: {0}", (e as Error).message)));
}

export function TransferPanel() {
  const [published, setTasks] = useState<TransferTask[]>([]);
  const [expanded, setExpanded] = useState(true);
  const [now, setNow] = useState(Date.now());

  useEffect(() => {
    const watch = watchSaved(announceSaved);
    const show = (list: TransferTask[]) => {
      watch(list);
      setTasks(list);
    };
    const off = onEvent("transfers", (p) => Array.isArray(p) && show(p as TransferTask[]));
    // Asked at start and again after the event socket was down: changes
    // published meanwhile (a task that finished) never arrived.
    const ask = () =>
      call<TransferTask[]>("transfer_list").then(
        (list) => Array.isArray(list) && show(list),
        () => undefined,
      );
    const again = onReconnect(() => void ask());
    void ask();
    return () => {
      off();
      again();
    };
  }, []);

  // With the core gone nothing is queued or running any more.
  const [coreGone, setCoreGone] = useState(events().coreGone);
  useEffect(() => events().onCoreGone(setCoreGone), []);

  const tasks = coreGone ? interrupted(published) : published;
  const busy = hasActive(tasks);
  useEffect(() => {
    if (!busy) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [busy]);

  // Leaving the page while uploads run asks first.
  useEffect(() => {
    const uploading = tasks.some((t) => t.kind === "upload" && (t.status === "queued" || t.status === "running" || t.status === "waiting"));
    if (!uploading) return;
    const ask = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = "";
    };
    window.addEventListener("beforeunload", ask);
    return () => window.removeEventListener("beforeunload", ask);
  }, [tasks]);

  if (tasks.length === 0) return null;

  const close = async () => {
    if (coreGone) {
      setTasks([]);
      return;
    }
    if (busy) {
      const ok = await confirmAction({
        title: translate("Fechar"),
        text: translate("Cancelar os envios e downloads em andamento?"),
        button: translate("Cancelar tudo"),
        danger: true,
      });
      if (!ok) return;
    }
    command("transfer_cancel_all");
  };

  const { done, total } = totals(tasks);
  const ordered = [...tasks].reverse();

  return (
    <section className="transfers" aria-label={translate("Transferências")}>
      <header>
        <span className="transfers-title">{headerText(tasks)}</span>
        <button className="icon-btn small" aria-label={translate(expanded ? "Recolher" : "Expandir")} title={translate(expanded ? "Recolher" : "Expandir")} onClick={() => setExpanded(!expanded)}>
          <Icon name={expanded ? "down" : "up"} />
        </button>
        <button className="icon-btn small" aria-label={translate("Fechar")} title={translate("Fechar")} onClick={() => void close()}>
          <Icon name="close" />
        </button>
      </header>
      {expanded && total > 0 && (
        <div className="transfers-total">
          <span>
            {formatSize(done)}
            {translate(" de ")}
            {formatSize(total)} · {Math.floor((done / total) * 100)}%
          </span>
          <progress max={1} value={done / total} aria-label={translate("Progresso total")} />
        </div>
      )}
      {expanded && (
        <ul className="transfer-rows">
          {ordered.map((t) => (
            <li key={t.id} className={"transfer " + t.status}>
              <ItemIcon item={{ id: t.id, kind: "file", name: t.name, mime: t.mime ?? "", parentId: "", created: 0, modified: 0, starred: false, trashedAt: 0, size: t.size, totalParts: 1, hasThumb: false }} />
              <div className="transfer-main">
                <div className="transfer-name">{t.name}</div>
                <div
                  className="transfer-status"
                  title={
                    t.status === "running" && t.stalledSince
                      ? translate("Nada chegou do Telegram há um tempo. Se outro aparelho ou app da sua conta (o Telegram no computador, por exemplo) estiver baixando, o Telegram costuma segurar este até aquele terminar. Continua sozinho.")
                      : undefined
                  }
                >
                  {t.status === "done" && <Icon name="check" />} {statusLine(tasks, t, now)}
                </div>
                {(t.status === "running" || t.status === "waiting") && <progress max={1} value={t.progress} />}
              </div>
              <div className="transfer-actions">
                {t.status === "queued" && queuePosition(tasks, t) > 1 && (
                  <button className="btn small" onClick={() => command("transfer_prioritize", { id: t.id })}>
                    {translate("Passar para a frente da fila")}
                  </button>
                )}
                {(t.status === "queued" || t.status === "running" || t.status === "waiting") && (
                  <button className="btn small" onClick={() => command("transfer_cancel", { id: t.id })}>
                    {translate("Cancelar")}
                  </button>
                )}
                {t.status === "error" && !coreGone && (
                  <button className="btn small" onClick={() => command("transfer_retry", { id: t.id })}>
                    {translate("Tentar de novo")}
                  </button>
                )}
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
