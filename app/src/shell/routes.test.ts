import { describe, expect, it } from "vitest";
import { formatRoute, parseRoute, type Location } from "./routes";

const loc = (section: Location["section"], folder = "root", query = ""): Location => ({ section, folder, query });

describe("routes", () => {
  // Every route of the table, read and written back unchanged.
  const table: [string, Location][] = [
    ["#/", loc("drive")],
    ["#/pasta/abc123xyz00001", loc("drive", "abc123xyz00001")],
    ["#/recentes", loc("recent")],
    ["#/estrela", loc("starred")],
    ["#/lixeira", loc("trash")],
    ["#/offline", loc("offline")],
    ["#/computador", loc("pc")],
    ["#/backup", loc("backup")],
    ["#/configuracoes", loc("settings")],
    ["#/cofre", loc("vault")],
    ["#/busca/relat%C3%B3rio%20%22final%22", loc("search", "root", 'relatório "final"')],
    ["#/fotos/", loc("photos", "timeline")],
    ["#/fotos/explorar", loc("photos", "explorar")],
    ["#/fotos/coisa/dog", loc("photos", "coisa:dog")],
    ["#/fotos/lugar/S%C3%A3o%20Paulo", loc("photos", "lugar:São Paulo")],
    ["#/fotos/lugares/BR", loc("photos", "lugares:BR")],
    ["#/fotos/busca/praia%2F2024", loc("photos", "busca:praia/2024")],
    ["#/musica/inicio", loc("music", "home")],
    ["#/musica/artista/Chico%20Buarque", loc("music", "artista:Chico Buarque")],
    ["#/musica/playlists", loc("music", "playlists")],
  ];
  it.each(table)("%s round-trips", (hash, location) => {
    expect(parseRoute(hash)).toEqual(location);
    expect(formatRoute(location)).toBe(hash);
  });

  // Unknown or malformed fragments fall back instead of failing.
  const fallbacks: [string, Location][] = [
    ["", loc("drive")],
    ["#", loc("drive")],
    ["#/nada", loc("drive")],
    ["#/pasta/", loc("drive")],
    ["#/recentes/extra", loc("drive")],
    ["#/fotos/desconhecida", loc("photos", "timeline")],
    ["#/fotos/explorar/ignorado", loc("photos", "explorar")],
    ["#/musica/desconhecida/x", loc("music", "home")],
    ["#/musica/", loc("music", "home")],
    ["#/busca/%E0%A4%A", loc("search", "root", "%E0%A4%A")],
    ["#/Recentes", loc("drive")],
  ];
  it.each(fallbacks)("%s falls back", (hash, location) => {
    expect(parseRoute(hash)).toEqual(location);
  });

  it("encodes characters that would change the route", () => {
    const odd = loc("drive", "a/b?c#d");
    expect(formatRoute(odd)).toBe("#/pasta/a%2Fb%3Fc%23d");
    expect(parseRoute(formatRoute(odd))).toEqual(odd);
    expect(parseRoute(formatRoute(loc("search", "root", "50% #1 / x")))).toEqual(loc("search", "root", "50% #1 / x"));
  });
});
