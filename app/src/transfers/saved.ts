// Tells the user where a finished download went: one toast per download
// task as it turns done, with "Mostrar na pasta" to reveal the saved file.
import { call } from "../bridge/client";
import { translate } from "../i18n/i18n";
import { notify } from "../shell/services";
import type { TaskStatus, TransferTask } from "./panel";

export type SavedListener = (task: TransferTask & { savedPath: string }) => void;

// Returns the function to feed every task list the core publishes. The first
// list only records what is there: downloads finished before the page opened
// are old news. After it, a download that reaches "done" with a saved file
// is announced once, even when an older list arrives late and replays it.
export function watchSaved(listener: SavedListener): (tasks: TransferTask[]) => void {
  let known: Map<string, TaskStatus> | null = null;
  const announced = new Set<string>();
  return (tasks) => {
    const previous = known;
    known = new Map(tasks.map((t) => [t.id, t.status]));
    if (!previous) {
      tasks.forEach((t) => t.status === "done" && announced.add(t.id));
      return;
    }
    for (const t of tasks) {
      if (t.kind !== "download" || t.status !== "done" || !t.savedPath) continue;
      if (previous.get(t.id) === "done" || announced.has(t.id)) continue;
      announced.add(t.id);
      listener({ ...t, savedPath: t.savedPath });
    }
  };
}

// The last segment of a path of either system.
export function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

// The folder a saved file is in, as the user knows it: its last two
// folders with the system's own separator ("Downloads/Pelagon" on Linux,
// "Downloads\Pelagon" on Windows).
export function savedFolder(path: string): string {
  const sep = path.lastIndexOf("\\") > path.lastIndexOf("/") ? "\\" : "/";
  const parts = path.split(sep).filter((p) => p !== "");
  return parts.slice(-3, -1).join(sep);
}

export function announceSaved(task: { savedPath: string }): void {
  const path = task.savedPath;
  notify(translate("\"{0}\" salvo em {1}", fileName(path), savedFolder(path)), {
    label: translate("Mostrar na pasta"),
    run: () => {
      call("reveal_path", { path }).catch((e) =>
        notify(translate("Não foi possível concluir: {0}", (e as Error).message)),
      );
    },
  });
}
