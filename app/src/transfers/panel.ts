// What the transfer panel says about the queue the core publishes.
import { formatSize } from "../i18n/format";
import { translate } from "../i18n/i18n";

export type TaskStatus = "queued" | "running" | "waiting" | "done" | "canceled" | "error";

export interface TransferTask {
  id: string;
  kind: "upload" | "download";
  name: string;
  size: number;
  mime?: string;
  progress: number;
  status: TaskStatus;
  speed?: number;
  stalledSince?: number;
  note?: string;
  until?: number;
  error?: string;
  savedPath?: string; // finished downloads: the file they became
}

const active = (t: TransferTask) => t.status === "queued" || t.status === "running" || t.status === "waiting";

// Whole seconds as "45 s", "2 min 5 s" (seconds only under ten minutes),
// "1 h 3 min".
export function waitText(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(totalSeconds));
  if (s < 60) return `${s} s`;
  if (s < 3600) {
    const m = Math.floor(s / 60);
    const rest = s % 60;
    return rest !== 0 && s < 600 ? `${m} min ${rest} s` : `${m} min`;
  }
  const h = Math.floor(s / 3600);
  return `${h} h ${Math.round((s % 3600) / 60)} min`;
}

export function headerText(tasks: TransferTask[]): string {
  const uploads = tasks.filter((t) => t.kind === "upload" && active(t)).length;
  const downloads = tasks.filter((t) => t.kind === "download" && active(t)).length;
  if (uploads || downloads) {
    const parts: string[] = [];
    if (uploads) parts.push(translate("Enviando {0} {1}", uploads, translate(uploads === 1 ? "item" : "itens")));
    if (downloads) parts.push(translate("Baixando {0}", downloads));
    return parts.join(" · ");
  }
  const failures = tasks.filter((t) => t.status === "error").length;
  if (failures) return `${failures} ${translate(failures === 1 ? "falha" : "falhas")}`;
  return `${tasks.filter((t) => t.status === "done").length} ${translate("concluído(s)")}`;
}

// Position among the queued tasks of the same kind, 1-based.
export function queuePosition(tasks: TransferTask[], task: TransferTask): number {
  let n = 0;
  for (const t of tasks) {
    if (t.kind !== task.kind || t.status !== "queued") continue;
    n++;
    if (t.id === task.id) return n;
  }
  return 0;
}

export function statusLine(tasks: TransferTask[], task: TransferTask, now: number): string {
  switch (task.status) {
    case "queued": {
      const pos = queuePosition(tasks, task);
      return pos > 0 ? translate("Na fila ({0}º)", pos) : translate("Na fila");
    }
    case "running": {
      if (task.stalledSince) {
        return translate(
          "Parado há {0}: o Telegram está segurando (outro aparelho baixando?). Continua sozinho.",
          waitText((now - task.stalledSince) / 1000),
        );
      }
      const verb = translate(task.kind === "upload" ? "Enviando" : "Baixando");
      let line = translate("{0} · {1}% de {2}", verb, Math.floor(task.progress * 100), formatSize(task.size));
      if (task.speed && task.speed >= 1024) {
        line += ` · ${formatSize(task.speed)}/s`;
        const left = (task.size * (1 - task.progress)) / task.speed;
        if (left >= 2 && left <= 360_000) line += ` · ${translate("faltam {0}", waitText(left))}`;
      }
      return line;
    }
    case "waiting": {
      let line = task.note || translate("Aguardando…");
      if (task.until) line += " " + translate("Volta em {0}.", waitText(Math.max(0, (task.until - now) / 1000)));
      return line;
    }
    case "done":
      return translate(task.kind === "upload" ? "Enviado" : "Baixado");
    case "canceled":
      return translate("Cancelado");
    case "error":
      return translate("Falhou: ") + (task.error ?? "");
  }
}

export function totals(tasks: TransferTask[]): { done: number; total: number } {
  let done = 0;
  let total = 0;
  for (const t of tasks) {
    if (!active(t)) continue;
    total += t.size;
    done += t.size * t.progress;
  }
  return { done, total };
}

// The list as it stands once the core has gone: what was queued, running or
// waiting will not go on (the core keeps its queue in memory), so it shows as
// failed with the reason; finished tasks keep their outcome.
export function interrupted(tasks: TransferTask[]): TransferTask[] {
  return tasks.map((t) =>
    active(t) ? { ...t, status: "error", error: translate("o Pelagon parou"), speed: undefined, stalledSince: undefined, note: undefined, until: undefined } : t,
  );
}

export function hasActive(tasks: TransferTask[]): boolean {
  return tasks.some(active);
}
