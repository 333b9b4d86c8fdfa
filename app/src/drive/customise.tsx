// "Personalizar pasta": a colour from the palette (or automatic) and an
// optional icon, saved with one update.
import { useState } from "react";
import { translate, tx } from "../i18n/i18n";
import { DialogFrame } from "../shell/dialogs";
import { notify, openDialog } from "../shell/services";
import { actions } from "./client";
import { folderColour, PALETTE, type DriveItem } from "./model";

export const FOLDER_ICONS = ["folder", "briefcase", "heart", "camera", "music", "doc", "star", "house", "school", "plane", "piggy", "gamepad"];
const AUTOMATIC = tx("Automática");

function Customise(props: { item: DriveItem; close: () => void }) {
  const [color, setColor] = useState<string | null>(props.item.color ?? null);
  const [icon, setIcon] = useState<string>(props.item.icon ?? "folder");
  const [busy, setBusy] = useState(false);
  const preview = folderColour({ ...props.item, color: color ?? undefined });
  const save = async () => {
    setBusy(true);
    try {
      await actions.apply({ action: "customise", ids: [props.item.id], color, icon: icon === "folder" ? null : icon });
      props.close();
    } catch (e) {
      notify(translate("Não foi possível concluir: {0}", (e as Error).message));
      setBusy(false);
    }
  };
  return (
    <DialogFrame
      title={translate("Personalizar pasta")}
      onClose={props.close}
      buttons={
        <>
          <button className="btn" onClick={props.close}>
            {translate("Cancelar")}
          </button>
          <button className="btn primary" disabled={busy} onClick={() => void save()}>
            {translate("Salvar")}
          </button>
        </>
      }
    >
      <p className="muted">{translate("Escolha a cor e, se quiser, um ícone. Vale para todos os seus aparelhos.")}</p>
      <div className="custom-preview" style={{ background: preview }}>
        <span>{icon === "folder" ? "" : icon}</span>
      </div>
      <h4>{translate("Cor")}</h4>
      <div className="swatches" role="radiogroup" aria-label={translate("Cor")}>
        <button className={"swatch auto" + (color === null ? " on" : "")} role="radio" aria-checked={color === null} title={translate(AUTOMATIC)} onClick={() => setColor(null)}>
          A
        </button>
        {PALETTE.map((c) => (
          <button key={c} className={"swatch" + (color === c ? " on" : "")} role="radio" aria-checked={color === c} aria-label={c} style={{ background: c }} onClick={() => setColor(c)} />
        ))}
      </div>
      <h4>{translate("Ícone")}</h4>
      <div className="icon-choices" role="radiogroup" aria-label={translate("Ícone")}>
        {FOLDER_ICONS.map((name) => (
          <button key={name} className={"chip" + (icon === name ? " on" : "")} role="radio" aria-checked={icon === name} onClick={() => setIcon(name)}>
            {name}
          </button>
        ))}
      </div>
    </DialogFrame>
  );
}

export function customiseFolder(item: DriveItem): void {
  openDialog((close) => <Customise item={item} close={close} />);
}
