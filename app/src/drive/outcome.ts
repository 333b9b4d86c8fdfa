// How the page carries out what the core plans: ask for the plan, confirm
// what the core asks to confirm, apply, and report the outcome on the toast
// line. Shared by the item menus (actions) and the folder picker, which
// both build on it, so neither imports the other for it.
import { translate } from "../i18n/i18n";
import { confirmAction, promptName } from "../shell/dialogs";
import { notify } from "../shell/services";
import { actions, type ActionRequest, type Applied, type Confirmation, type Message } from "./client";
import { displayName, type DriveItem } from "./model";

export function failed(e: unknown): void {
  notify(translate("Não foi possível concluir: {0}", (e as Error).message));
}

export async function guarded(work: () => Promise<void>): Promise<void> {
  try {
    await work();
  } catch (e) {
    failed(e);
  }
}

// The core's texts name items by their stored names; the top level and the
// automatic folders are shown in the interface language.
function shownName(name: string): string {
  return name === "Meu Drive" || name === "Cofre" ? translate(name) : displayName({ name });
}

export function say(message: Message): string {
  return translate(message.text, ...message.args.map(shownName));
}

export function confirmPlan(c: Confirmation): Promise<boolean> {
  return confirmAction({
    title: translate(c.title),
    text: c.body.map(say).join(" "),
    button: translate(c.button),
    danger: c.danger,
  });
}

// Shows the answer of an action: its toast, with "Desfazer" when the core
// gave undo data for it.
export function report(done: Applied): void {
  if (!done.toast) return;
  const label = done.toast.action;
  if (!label || done.undo.length === 0) {
    notify(say(done.toast));
    return;
  }
  let undone = false;
  const undo = () => {
    if (undone) return;
    undone = true;
    if (lastUndo === undo) lastUndo = null;
    void guarded(async () => {
      await actions.undo(done.undo);
      if (done.undoneToast) notify(say(done.undoneToast));
    });
  };
  lastUndo = undo;
  notify(say(done.toast), { label: translate(label), run: undo });
}

// The undo of the last action that offered one, for Ctrl+Z; each runs once.
let lastUndo: (() => void) | null = null;

// Undoes the last undoable action (Ctrl+Z); false when there is none.
export function undoLastAction(): boolean {
  const undo = lastUndo;
  if (!undo) return false;
  undo();
  return true;
}

// Asks the core what the request means, confirms when it says so, then
// runs it. Resolves to the answer, or null when nothing ran.
export async function perform(request: ActionRequest, after?: () => void): Promise<Applied | null> {
  try {
    const plan = await actions.plan(request);
    if (plan.refused) {
      if (plan.refused.text) notify(say(plan.refused));
      return null;
    }
    if (plan.confirm && !(await confirmPlan(plan.confirm))) return null;
    const done = await actions.apply(request);
    if (!done.done) return null;
    after?.();
    report(done);
    return done;
  } catch (e) {
    failed(e);
    return null;
  }
}

// Shows the automatic-folder warning the core finds for a rename or a
// move, before the name or the target is asked. False: the user cancelled.
export async function warnFirst(action: "rename" | "move", ids: string[]): Promise<boolean> {
  const plan = await actions.plan({ action, ids });
  return plan.confirm ? confirmPlan(plan.confirm) : true;
}

export function newFolder(parentId: string, created?: (folder: DriveItem) => void, cancelled?: () => void): void {
  promptName({
    title: translate("Nova pasta"),
    initial: translate("Pasta sem título"),
    button: translate("Criar"),
    onCancel: cancelled,
    run: async (name) => {
      const done = await actions.apply({ action: "new_folder", targetId: parentId, name });
      if (done.created[0]) created?.(done.created[0]);
      report(done); // says so when the name was taken and made unique
    },
  });
}
