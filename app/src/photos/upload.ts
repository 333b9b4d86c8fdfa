// "Enviar fotos": pictures and videos chosen in Photos go to the top-level
// folder "Fotos enviadas", which the core finds or makes and adds to the
// chosen folders, so they appear in Photos on every device.
import { uploadAll, withPaths } from "../drive/upload";
import { translate } from "../i18n/i18n";
import { notify } from "../shell/services";
import { photos } from "./client";

export async function uploadPhotos(files: File[]): Promise<void> {
  const media = files.filter((f) => f.type.startsWith("image/") || f.type.startsWith("video/"));
  if (media.length === 0) {
    notify(translate("Escolha fotos ou vídeos."));
    return;
  }
  try {
    const { id } = await photos.uploadFolder();
    notify(translate("Enviando {0} {1} para “Fotos enviadas”", media.length, translate(media.length === 1 ? "item" : "itens")));
    await uploadAll(withPaths(media).map((e) => ({ ...e, path: e.file.name })), id);
  } catch (e) {
    notify(translate("Não foi possível enviar: {0}", (e as Error).message));
  }
}

// Opens the system's chooser for pictures and videos.
export function choosePhotos(): void {
  const input = document.createElement("input");
  input.type = "file";
  input.accept = "image/*,video/*";
  input.multiple = true;
  input.onchange = () => void uploadPhotos(Array.from(input.files ?? []));
  input.click();
}
