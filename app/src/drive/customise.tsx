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

// What each choice is called, for the buttons and for screen readers.
export const ICON_LABELS: Record<string, string> = {
  folder: tx("Pasta"),
  briefcase: tx("Trabalho"),
  heart: tx("Coração"),
  camera: tx("Câmera"),
  music: tx("Música"),
  doc: tx("Documento"),
  star: tx("Estrela"),
  house: tx("Casa"),
  school: tx("Escola"),
  plane: tx("Viagem"),
  piggy: tx("Economias"),
  gamepad: tx("Jogos"),
};
export const COLOUR_LABELS: Record<string, string> = {
  "#6c8cff": tx("Azul"),
  "#4aa8e8": tx("Azul-claro"),
  "#5cb8a7": tx("Verde-água"),
  "#7cc36a": tx("Verde"),
  "#f2a93b": tx("Laranja"),
  "#ff8f7a": tx("Coral"),
  "#f06f9a": tx("Rosa"),
  "#9b7bff": tx("Roxo"),
  "#8b6f5a": tx("Marrom"),
  "#7c8597": tx("Cinza"),
  "#1b2b4a": tx("Azul-marinho"),
  "#c9a227": tx("Dourado"),
};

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
        <span>{icon === "folder" ? "" : translate(ICON_LABELS[icon] ?? icon)}</span>
      </div>
      <h4>{translate("Cor")}</h4>
      <div className="swatches" role="radiogroup" aria-label={translate("Cor")}>
        <button className={"swatch auto" + (color === null ? " on" : "")} role="radio" aria-checked={color === null} title={translate(AUTOMATIC)} aria-label={translate(AUTOMATIC)} onClick={() => setColor(null)}>
          A
        </button>
        {PALETTE.map((c) => (
          <button
            key={c}
            className={"swatch" + (color === c ? " on" : "")}
            role="radio"
            aria-checked={color === c}
            aria-label={translate(COLOUR_LABELS[c] ?? c)}
            title={translate(COLOUR_LABELS[c] ?? c)}
            style={{ background: c }}
            onClick={() => setColor(c)}
          />
        ))}
      </div>
      <h4>{translate("Ícone")}</h4>
      <div className="icon-choices" role="radiogroup" aria-label={translate("Ícone")}>
        {FOLDER_ICONS.map((name) => (
          <button key={name} className={"chip" + (icon === name ? " on" : "")} role="radio" aria-checked={icon === name} onClick={() => setIcon(name)}>
            {translate(ICON_LABELS[name] ?? name)}
          </button>
        ))}
      </div>
    </DialogFrame>
  );
}

export function customiseFolder(item: DriveItem): void {
  openDialog((close) => <Customise item={item} close={close} />);
}
