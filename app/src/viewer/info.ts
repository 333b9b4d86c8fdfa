// The texts of the photo information panel, from the item and the EXIF
// facts the core read from the picture's bytes (`exif_read`).
import { formatSize } from "../i18n/format";
import { translate } from "../i18n/i18n";
import type { DriveItem } from "../drive/model";

export interface Exif {
  taken?: number;
  make?: string;
  model?: string;
  fnumber?: number;
  exposure?: number;
  iso?: number;
  focal?: number;
  width?: number;
  height?: number;
  geo?: [number, number];
}

const comma = (n: number) => String(n).replace(".", ",");

// "12,0 MP · 4000 × 3000 · 3,1 MB": EXIF dimensions, else the picture's own.
export function fileLine(item: DriveItem, exif: Exif | null, natural: { width: number; height: number } | null): string {
  const parts: string[] = [];
  const w = exif?.width ?? natural?.width;
  const h = exif?.height ?? natural?.height;
  if (w && h) {
    parts.push(`${comma(Math.round((w * h) / 100_000) / 10)} MP`);
    parts.push(`${w} × ${h}`);
  }
  parts.push(formatSize(item.size));
  return parts.join(" · ");
}

// The camera row: its name and the exposure facts; null without any.
export function cameraLines(exif: Exif | null): { name: string; details: string } | null {
  if (!exif || (!exif.make && !exif.model && exif.fnumber === undefined && exif.exposure === undefined && exif.iso === undefined && exif.focal === undefined))
    return null;
  const make = exif.make && !(exif.model ?? "").toLowerCase().startsWith(exif.make.toLowerCase()) ? exif.make : "";
  const name = [make, exif.model ?? ""].filter(Boolean).join(" ") || translate("Câmera");
  const details: string[] = [];
  if (exif.fnumber) details.push(`ƒ/${comma(exif.fnumber)}`);
  if (exif.exposure) details.push(exif.exposure >= 1 ? `${comma(Math.round(exif.exposure * 10) / 10)} s` : `1/${Math.round(1 / exif.exposure)} s`);
  if (exif.focal) details.push(`${comma(exif.focal)} mm`);
  if (exif.iso) details.push(`ISO ${exif.iso}`);
  return { name, details: details.join(" · ") };
}

export function coordinates(geo: [number, number]): string {
  return geo.map((v) => v.toFixed(4).replace(".", ",")).join(", ");
}

// The public map page at the photo's place.
export function mapLink(geo: [number, number]): string {
  const [lat, lon] = geo;
  return `https://www.openstreetmap.org/?mlat=${lat}&mlon=${lon}#map=15/${lat}/${lon}`;
}
