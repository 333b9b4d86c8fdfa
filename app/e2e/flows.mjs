// The flows the browser walks, in order; each starts where the last ended.
import { join } from "node:path";
import { fileBytes, mutagenTags, songId, transferDone } from "./music_check.mjs";

function check(cond, message) {
  if (!cond) throw new Error(message);
}

async function waitHash(page, hash) {
  await page.waitForFunction((h) => location.hash === h, hash);
}

const nav = (page, name) => page.locator(".nav").getByRole("button", { name, exact: true });
const row = (page, name) =>
  page.locator(".row:not(.head)").filter({ has: page.locator(".item-name", { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) }) });

// Serves a made-up drive to the page: the summary, items by id and the view
// queries over it, answered the way the core answers them (the demo core
// holds only its sample). Folder views list the top level, folders first, in the
// items' own order (the tests name them so that it is numeric order);
// searches keep the names containing the text. Returns what the page asked
// and a function that puts the real core back.
async function fakeDrive(page, items, version) {
  let order = [];
  let byId = new Map();
  // Changes the drive as a new publication would; the page hears of it only
  // through the `drive-items` event.
  const set = (next, nextVersion) => {
    items = next;
    version = nextVersion;
    byId = new Map(items.map((i) => [i.id, i]));
    order = [...items.filter((i) => i.kind === "folder"), ...items.filter((i) => i.kind === "file")];
  };
  set(items, version);
  const asRow = (i) => ({
    ...i, fileKind: i.kind === "folder" ? "folder" : i.mime.startsWith("image/") ? "image" : "text", location: "Meu Drive",
    ...(i.kind === "folder" ? { totalSize: 0, fileCount: 0 } : {}),
  });
  const answer = (route, value) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(value) });
  const asked = { pages: 0, largest: 0 };
  await page.route("**/ipc/drive_summary", (route) => {
    const usedBytes = items.reduce((n, i) => n + (i.kind === "file" && !i.trashedAt ? i.size : 0), 0);
    return answer(route, { version, syncing: false, count: items.length, usedBytes });
  });
  await page.route("**/ipc/drive_items", (route) => {
    const { ids } = JSON.parse(route.request().postData());
    const found = ids.map((id) => byId.get(id)).filter(Boolean).map((i) => ({ ...asRow(i), path: [] }));
    return answer(route, { version, items: found });
  });
  await page.route("**/ipc/drive_view", (route) => {
    const { request, offset, limit } = JSON.parse(route.request().postData());
    asked.pages++;
    const text = request.query.trim().toLowerCase();
    let list = [];
    if (request.section === "folder" && request.folderId === "root") list = order;
    else if (request.section === "search" && text) list = order.filter((i) => i.name.toLowerCase().includes(text));
    if (offset < list.length) asked.largest = Math.max(asked.largest, limit);
    const rows = list.slice(offset, offset + Math.min(limit, 1000)).map(asRow);
    const folder = request.section === "folder" ? { folder: { id: request.folderId, exists: true, inVault: false, path: [] } } : {};
    return answer(route, { version, total: list.length, offset, rows, ...folder });
  });
  await page.route("**/ipc/drive_suggest", (route) => answer(route, { version, items: [], people: [], places: [] }));
  const stop = async () => {
    for (const name of ["drive_summary", "drive_items", "drive_view", "drive_suggest"]) await page.unroute(`**/ipc/${name}`);
  };
  return { asked, stop, set };
}

// The listing as rows (the layout is kept by the core between flows).
async function listLayout(page) {
  await page.locator(".layout-switch").waitFor();
  const list = page.getByRole("button", { name: "Lista" });
  if (await list.isVisible()) await list.click();
  await page.locator(".row.head").waitFor();
}

// Switches the language from the settings page (the page reloads).
async function chooseLanguage(page, origin, code) {
  await page.goto(`${origin}/?demo#/configuracoes`);
  await page.locator("#set-lang").waitFor();
  await Promise.all([page.waitForEvent("load"), page.locator("#set-lang").selectOption(code)]);
}

export const flows = [
  {
    name: "loads the demo drive",
    async run({ page, shots }) {
      await page.waitForURL(/\/\?demo/);
      await page.locator(".switcher").getByRole("tab", { name: "Drive" }).waitFor();
      await nav(page, "Meu Drive").waitFor();
      await page.getByPlaceholder("Pesquisar no Drive").waitFor();
      await page.getByRole("button", { name: "Lista" }).click();
      await row(page, "Documentos").waitFor();
      await row(page, "Bem-vindo ao Pelagon.txt").waitFor();
      check(!(await row(page, "Rascunho antigo.txt").count()), "a trashed item is listed in the drive");
      check((await page.getAttribute("html", "lang")) === "pt-BR", "page language is not pt-BR");
      await page.getByText("Tudo sincronizado").waitFor();
      await page.screenshot({ path: join(shots, "drive-list.png") });
      await page.getByRole("button", { name: "Grade" }).click();
      await page.locator(".card.folder", { hasText: "Documentos" }).waitFor();
      await page.screenshot({ path: join(shots, "drive-grid.png") });
      await page.getByRole("button", { name: "Lista" }).click();
    },
  },
  {
    name: "computer folders page",
    async run({ page, shots }) {
      await nav(page, "Pastas do computador").click();
      await waitHash(page, "#/computador");
      await page.locator("h1.view-title", { hasText: "Pastas do computador" }).waitFor();
      await page.getByText("Nenhuma pasta sincronizada ainda.").waitFor();
      await page.getByRole("switch", { name: "Continuar na bandeja ao fechar" }).waitFor();
      await page.screenshot({ path: join(shots, "computer-folders.png") });
      // Without a window there is no folder picker: the page says why.
      await page.getByRole("button", { name: "Adicionar pasta" }).click();
      await page.getByText("Disponível apenas no programa para computador.").waitFor();
      await nav(page, "Meu Drive").click();
      await waitHash(page, "#/");
    },
  },
  {
    name: "routes navigate",
    async run({ page, origin }) {
      await nav(page, "Recentes").click();
      await waitHash(page, "#/recentes");
      await page.locator("h1.view-title", { hasText: "Recentes" }).waitFor();
      check(!(await row(page, "Documentos").count()), "recent lists a folder");
      await nav(page, "Lixeira").click();
      await waitHash(page, "#/lixeira");
      await row(page, "Rascunho antigo.txt").waitFor();
      await page.getByText("Os itens na lixeira são excluídos para sempre depois de 30 dias.").waitFor();
      await nav(page, "Meu Drive").click();
      await waitHash(page, "#/");
      await row(page, "Documentos").dblclick();
      await page.waitForFunction(() => location.hash.startsWith("#/pasta/"));
      await page.locator(".crumb.last", { hasText: "Documentos" }).waitFor();
      // Back and forward move through the same routes.
      await page.goBack();
      await waitHash(page, "#/");
      await page.goForward();
      await page.locator(".crumb.last", { hasText: "Documentos" }).click();
      // The folder's own crumb: what can be made in it, then its actions.
      const crumbMenu = page.getByRole("menu");
      await crumbMenu.getByRole("menuitem", { name: "Nova pasta" }).waitFor();
      await crumbMenu.getByRole("menuitem", { name: "Renomear" }).waitFor();
      check(!(await crumbMenu.getByRole("menuitem", { name: "Abrir", exact: true }).count()), "the open folder offers \"Abrir\"");
      await page.keyboard.press("Escape");
      await page.locator(".crumb", { hasText: "Meu Drive" }).click();
      await waitHash(page, "#/");
      // Typed addresses, including unknown ones, land somewhere sensible.
      await page.goto(`${origin}/?demo#/configuracoes`);
      await page.locator("h1.view-title", { hasText: "Configurações" }).waitFor();
      await page.goto(`${origin}/?demo#/nao-existe`);
      await nav(page, "Meu Drive").waitFor();
      check((await page.locator(".nav-entry.active").innerText()).includes("Meu Drive"), "unknown route did not open the drive");
      await page.goto(`${origin}/?demo#/musica/desconhecida`);
      await page.locator(".switcher [aria-selected=true]", { hasText: "Música" }).waitFor();
      await page.locator(".switcher").getByRole("tab", { name: "Drive" }).click();
      await waitHash(page, "#/");
    },
  },
  {
    name: "search submits to the search route",
    async run({ page }) {
      const box = page.getByPlaceholder("Pesquisar no Drive");
      await box.fill("contrato");
      await box.press("Enter");
      await waitHash(page, "#/busca/contrato");
      await page.locator("h1.view-title", { hasText: "Resultados para “contrato”" }).waitFor();
      await row(page, "Contrato de aluguel.pdf").waitFor();
      // Quick type chips narrow the results.
      await page.locator(".chips").getByRole("button", { name: "Fotos", exact: true }).click();
      await page.getByText("Nenhum resultado").waitFor();
      await page.locator(".chips").getByRole("button", { name: "PDFs", exact: true }).click();
      await row(page, "Contrato de aluguel.pdf").waitFor();
      // The filter panel counts its own copy before applying it.
      await page.locator(".chips").getByRole("button", { name: "Filtros (2)" }).click();
      const panel = page.getByRole("dialog", { name: "Filtros" });
      await panel.getByRole("button", { name: "Ver 1 resultado" }).waitFor();
      await panel.getByRole("button", { name: "Mais de 1 GB" }).click();
      await panel.getByRole("button", { name: "Ver 0 resultados" }).click();
      await page.getByText("Nenhum resultado").waitFor();
      await page.locator(".chips").getByRole("button", { name: "Filtros (3)" }).waitFor();
      await page.getByRole("button", { name: "Limpar pesquisa" }).click();
      await waitHash(page, "#/");
      // Suggestions while typing, and the search remembered afterwards.
      await box.fill("contr");
      await page.locator(".suggestion", { hasText: "Contrato de aluguel.pdf" }).waitFor();
      await page.locator(".suggestion", { hasText: "Ver todos os resultados de “contr”" }).waitFor();
      await box.press("Escape");
      await box.fill("");
      await box.focus();
      await page.locator(".suggest-head", { hasText: "Pesquisas recentes" }).waitFor();
      await page.locator(".suggestion.recent", { hasText: "contrato" }).waitFor();
      await box.press("Escape");
      await box.blur();
    },
  },
  {
    name: "search language: phrases, exclusions and extensions",
    async run({ page, shots }) {
      const box = page.getByPlaceholder("Pesquisar no Drive");
      const results = page.locator(".row:not(.head) .item-name");
      const search = async (text) => {
        await box.fill(text);
        await box.press("Enter");
        await page.locator("h1.view-title", { hasText: `Resultados para “${text}”` }).waitFor();
      };
      const expectNames = async (want) => {
        await page.waitForFunction(
          (w) => [...document.querySelectorAll(".row:not(.head) .item-name")].map((e) => e.textContent).sort().join("|") === w,
          [...want].sort().join("|"),
        );
      };
      await page.getByRole("button", { name: "Lista" }).click();
      // Accents and case do not matter; the matched word is marked.
      await search("orcamento");
      await expectNames(["Orçamento da casa.csv"]);
      check((await results.first().locator("mark").innerText()) === "Orçamento", "the matched word is not marked");
      // In the search view the results follow the box while typing.
      await box.fill("contrato");
      await expectNames(["Contrato de aluguel.pdf"]);
      await waitHash(page, "#/busca/contrato");
      // Extensions, in either spelling.
      await search(".TXT");
      await expectNames(["Anotações.txt", "Bem-vindo ao Pelagon.txt", "Receitas da vó.txt"]);
      await page.locator(".result-count", { hasText: "3 resultados" }).waitFor();
      await search("ext:md");
      await expectNames(["Lista da viagem.md", "ideias.md"]);
      // An exclusion drops names with a word starting with it; alone it finds nothing.
      await search(".txt -rec");
      await expectNames(["Anotações.txt", "Bem-vindo ao Pelagon.txt"]);
      await search("-receitas");
      await page.getByText("Nenhum resultado").waitFor();
      // A phrase must match consecutive words in order; an unclosed quote still makes one.
      await search("\"receitas da vo\"");
      await expectNames(["Receitas da vó.txt"]);
      await page.screenshot({ path: join(shots, "search-phrase.png") });
      await search("\"da receitas\"");
      await page.getByText("Nada encontrado para \"\"da receitas\"\".").waitFor();
      await search("\"lista da viag");
      await expectNames(["Lista da viagem.md"]);
      // Trashed items are found only with the trash filter.
      await search("rascunho");
      await page.getByText("Nenhum resultado").waitFor();
      await page.locator(".chips").getByRole("button", { name: "Filtros" }).click();
      const panel = page.getByRole("dialog", { name: "Filtros" });
      await panel.getByRole("button", { name: "Na lixeira" }).click();
      await panel.getByRole("button", { name: "Ver 1 resultado" }).click();
      await expectNames(["Rascunho antigo.txt"]);
      // Suggestions come marked too, and the box offers the search itself.
      await box.fill("brisa");
      const suggestion = page.locator(".suggestion", { hasText: "2 - Brisa do Mar.mp3" });
      await suggestion.waitFor();
      check((await suggestion.locator("mark").innerText()) === "Brisa", "the suggestion is not marked");
      await page.screenshot({ path: join(shots, "search-suggestions.png") });
      // Choosing a file shows its folder and opens it inside the app.
      const left = [];
      const leaving = (r) => /\/ipc\/(transfer_download|open_path)$/.test(r.url()) && left.push(r.url());
      page.on("request", leaving);
      try {
        await suggestion.click();
        const viewer = page.getByRole("dialog", { name: "2 - Brisa do Mar.mp3" });
        await viewer.waitFor();
        await page.locator(".crumb.last", { hasText: "Noites de Verão" }).waitFor();
        await viewer.locator("audio").waitFor();
        await page.keyboard.press("Escape");
        await viewer.waitFor({ state: "detached" });
        check(left.length === 0, `the song was handed to another program: ${left}`);
      } finally {
        page.off("request", leaving);
      }
      await box.fill("");
      await box.blur();
    },
  },
  {
    name: "the viewer shows pictures, documents and text inside the app",
    async run({ page, origin, shots }) {
      const left = [];
      const leaving = (r) => /\/ipc\/(transfer_download|open_path|find_cached)$/.test(r.url()) && left.push(r.url());
      page.on("request", leaving);
      try {
        await page.goto(`${origin}/?demo#/`);
        await listLayout(page);
        await row(page, "Família").dblclick();
        await page.locator(".crumb.last", { hasText: "Família" }).waitFor();
        // A picture: shown from its bytes, its EXIF read by the core from
        // the bytes already here.
        const [exif] = await Promise.all([
          page.waitForRequest((r) => r.url().endsWith("/ipc/exif_read")),
          row(page, "Aniversário da Bia.jpg").dblclick(),
        ]);
        const facts = await (await exif.response()).json();
        check(facts && typeof facts === "object" && !("error" in facts), `the EXIF reader failed: ${JSON.stringify(facts)}`);
        let viewer = page.getByRole("dialog", { name: "Aniversário da Bia.jpg" });
        await viewer.locator("img.viewer-image").waitFor();
        await page.waitForFunction(() => (document.querySelector("img.viewer-image")?.naturalWidth ?? 0) === 640);
        await viewer.getByText(/^1 de 3$/).waitFor();
        check(!(await viewer.getByRole("button", { name: "Informações" }).count()), "the drive's viewer offers the photo panel");
        await page.screenshot({ path: join(shots, "viewer-picture.png") });
        // Arrow keys step through the folder's files, both ways.
        await page.keyboard.press("ArrowRight");
        viewer = page.getByRole("dialog", { name: "Natal 2025.jpg" });
        await viewer.getByText(/^2 de 3$/).waitFor();
        await page.keyboard.press("ArrowLeft");
        await page.getByRole("dialog", { name: "Aniversário da Bia.jpg" }).waitFor();
        await page.keyboard.press("Escape");
        await page.locator(".viewer").waitFor({ state: "detached" });

        // A PDF: its first page drawn by the page itself.
        await page.locator(".crumb", { hasText: "Meu Drive" }).click();
        await row(page, "Documentos").dblclick();
        await row(page, "Contrato de aluguel.pdf").dblclick();
        viewer = page.getByRole("dialog", { name: "Contrato de aluguel.pdf" });
        const first = viewer.locator("canvas.pdf-page[data-page='1']");
        await first.waitFor();
        await page.waitForFunction(() => {
          const c = document.querySelector("canvas.pdf-page[data-page='1']");
          if (!c || !c.width) return false;
          const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
          let dark = 0;
          for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && data[i] < 100) dark++;
          return dark > 200; // text drawn on the white page
        }, null, { timeout: 20_000 });
        await page.screenshot({ path: join(shots, "viewer-pdf.png") });
        // Text shows as text.
        await page.keyboard.press("ArrowRight");
        viewer = page.getByRole("dialog", { name: "Receitas da vó.txt" });
        await viewer.locator("pre.viewer-text", { hasText: "Bolo de fubá" }).waitFor();
        await page.keyboard.press("Escape");
        check(left.length === 0, `files were handed to other programs: ${left}`);
      } finally {
        page.off("request", leaving);
      }
    },
  },
  {
    name: "a picture too large to show offers the download",
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo#/`);
      await listLayout(page);
      await row(page, "Família").dblclick();
      await page.locator(".crumb.last", { hasText: "Família" }).waitFor();
      // The view says the picture is 250 MiB; nothing is fetched for it.
      await page.route("**/ipc/drive_view", async (route) => {
        const response = await route.fetch();
        const body = await response.json();
        for (const r of body.rows ?? []) if (r.name === "Natal 2025.jpg") r.size = 250 * 1024 * 1024;
        await route.fulfill({ response, json: body });
      });
      const fetched = [];
      const watch = (r) => r.url().endsWith("/ipc/viewer_file") && fetched.push(r.postData());
      page.on("request", watch);
      try {
        await page.reload();
        await row(page, "Natal 2025.jpg").dblclick();
        const viewer = page.getByRole("dialog", { name: "Natal 2025.jpg" });
        await viewer.getByText("Este arquivo é grande demais para visualizar aqui.").waitFor();
        await viewer.locator(".viewer-message").getByRole("button", { name: "Baixar" }).waitFor();
        check(fetched.length === 0, `a picture over the limit was fetched: ${fetched}`);
        await page.keyboard.press("Escape");
      } finally {
        page.off("request", watch);
        await page.unroute("**/ipc/drive_view");
      }
    },
  },
  {
    name: "narrow layout: home, drawer and searches by type",
    async run({ page, origin, shots }) {
      await page.setViewportSize({ width: 400, height: 780 });
      try {
        await page.goto(`${origin}/?demo#/`);
        await page.locator(".bottom-nav").waitFor();
        await page.getByText("Tudo guardado").waitFor();
        await page.locator(".recent-card", { hasText: "Bem-vindo ao Pelagon.txt" }).waitFor();
        check(!(await page.locator(".side-bar.drawer.open").count()), "the drawer starts open");
        await page.screenshot({ path: join(shots, "narrow-home.png") });
        await page.getByRole("button", { name: "Menu" }).first().click();
        await page.locator(".side-bar.drawer.open").waitFor();
        await nav(page, "Lixeira").click();
        await waitHash(page, "#/lixeira");
        check(!(await page.locator(".side-bar.drawer.open").count()), "the drawer stays open after choosing");
        await page.locator(".bottom-nav").getByRole("button", { name: "Arquivos" }).click();
        await waitHash(page, "#/");
        // With the box empty the suggestions offer types and shortcuts.
        const box = page.getByPlaceholder("Pesquisar no Drive");
        await box.focus();
        await page.locator(".suggest-head", { hasText: "Procurar por tipo" }).waitFor();
        await page.locator(".suggest-head", { hasText: "Atalhos" }).waitFor();
        await page.screenshot({ path: join(shots, "narrow-suggestions.png") });
        await page.locator(".type-searches").getByRole("button", { name: "PDFs" }).click();
        await page.waitForFunction(() => location.hash.startsWith("#/busca"));
        await page.locator(".result-count", { hasText: "1 resultado" }).waitFor();
        await page.locator(".chips").getByRole("button", { name: "Filtros (1)" }).waitFor();
        await page.locator(".item-name", { hasText: "Contrato de aluguel.pdf" }).waitFor();
        await box.blur();
        await box.focus();
        await page.locator(".suggestion.shortcut", { hasText: "Com estrela" }).click();
        await page.locator(".result-count", { hasText: "2 resultados" }).waitFor();
        await page.locator(".item-name", { hasText: "Bem-vindo ao Pelagon.txt" }).waitFor();
        await page.locator(".item-name", { hasText: "Família" }).waitFor();
        await page.screenshot({ path: join(shots, "narrow-search.png") });
      } finally {
        await page.setViewportSize({ width: 1280, height: 820 });
        await page.goto(`${origin}/?demo#/`);
      }
    },
  },
  {
    name: "selection, keyboard and menus",
    async run({ page }) {
      await page.getByRole("button", { name: "Lista" }).click();
      await row(page, "Documentos").click();
      check((await page.locator(".row.selected").count()) === 1, "click did not select one row");
      await page.getByRole("toolbar").getByRole("button", { name: "Mover para a lixeira" }).waitFor();
      await row(page, "Bem-vindo ao Pelagon.txt").click({ modifiers: ["Shift"] });
      check((await page.locator(".row.selected").count()) === 5, "shift-click did not select the range");
      await page.keyboard.press("Control+a");
      const all = await page.locator(".row:not(.head)").count();
      check((await page.locator(".row.selected").count()) === all, "Ctrl+A did not select every row");
      await page.keyboard.press("Escape");
      check((await page.locator(".row.selected").count()) === 0, "Escape did not clear the selection");
      // Arrow keys move through the rows from the last one clicked; Shift
      // extends. Start at the top, so the rows below are enough to extend.
      await row(page, "Documentos").click();
      await page.keyboard.press("Escape");
      const selectedRows = (n, message) =>
        page.waitForFunction((k) => document.querySelectorAll(".row.selected").length === k, n, { timeout: 10_000 }).catch(() => check(false, message));
      await page.keyboard.press("ArrowDown");
      await selectedRows(1, "ArrowDown did not select one row");
      await page.keyboard.press("ArrowDown");
      await page.locator(".row.selected:focus").waitFor();
      await page.keyboard.press("Shift+ArrowDown");
      await selectedRows(2, "Shift+ArrowDown did not extend the selection");
      check(await page.evaluate(() => document.activeElement?.classList.contains("row") ?? false), "the row reached has no focus");
      await page.keyboard.press("Escape");
      await row(page, "Bem-vindo ao Pelagon.txt").click({ button: "right" });
      const menu = page.getByRole("menu");
      await menu.getByRole("menuitem", { name: "Renomear" }).waitFor();
      await menu.getByRole("menuitem", { name: "Mover para a lixeira" }).waitFor();
      await page.keyboard.press("Escape");
      check(!(await page.getByRole("menu").count()), "Escape did not close the menu");
      // The move dialog: nothing to do while every item is already there.
      await row(page, "Documentos").click({ button: "right" });
      await page.getByRole("menu").getByRole("menuitem", { name: "Mover para…" }).click();
      const dialog = page.getByRole("dialog", { name: "Mover \"Documentos\"" });
      await dialog.waitFor();
      const confirm = dialog.getByRole("button", { name: "Mover", exact: true });
      check(await confirm.isDisabled(), "moving to the folder it is already in is allowed");
      check(!(await dialog.locator(".picker-row", { hasText: "Documentos" }).count()), "the moved folder is offered as a target");
      await dialog.locator(".picker-row", { hasText: "Projetos" }).click();
      await dialog.locator(".picker-head", { hasText: "Projetos" }).waitFor();
      check(await confirm.isEnabled(), "a different folder cannot be chosen");
      // "Nova pasta" given up: the picker comes back where it was.
      await dialog.getByRole("button", { name: "Nova pasta" }).click();
      const naming = page.getByRole("dialog", { name: "Nova pasta" });
      await naming.getByRole("button", { name: "Cancelar" }).click();
      await dialog.locator(".picker-head", { hasText: "Projetos" }).waitFor();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await page.keyboard.press("/");
      check(await page.getByPlaceholder("Pesquisar no Drive").evaluate((el) => el === document.activeElement), "/ did not focus search");
      await page.getByPlaceholder("Pesquisar no Drive").press("Escape");
    },
  },
  {
    name: "theme setting applies at once",
    async run({ page, origin, shots }) {
      await page.goto(`${origin}/?demo#/configuracoes`);
      await page.locator("#set-theme").selectOption("dark");
      await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
      const meta = await page.getAttribute('meta[name="theme-color"]', "content");
      check(meta === "#0f1630", `theme colour ${meta}`);
      await page.screenshot({ path: join(shots, "settings-dark.png") });
      // The choice survives a reload: it lives in the core, not the page.
      await page.reload();
      await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
      await page.locator("#set-theme").selectOption("auto");
      await page.waitForFunction(() => !document.documentElement.hasAttribute("data-theme"));
    },
  },
  {
    name: "storage rows show and clear what the device keeps",
    async run({ page, origin }) {
      const mb = 1024 * 1024;
      const stats = { thumbs: { count: 12, bytes: 1.5 * mb }, offline: { files: 0, bytes: 0, pinned: 0 }, opened: { files: 3, bytes: 40 * mb }, hostCache: { bytes: 2048 }, total: 44 * mb };
      await page.route("**/ipc/storage_*", (route) => {
        const name = new URL(route.request().url()).pathname.slice(5);
        if (name === "storage_clear") stats.thumbs = { count: 0, bytes: 0 };
        return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(name === "storage_stats" ? stats : null) });
      });
      const sessions = [
        { hash: "1", current: true, device: "Pelagon Windows", system: "Windows 11", lastActive: Date.now(), place: "Cuiaba, Brazil" },
        { hash: "2", current: false, device: "Pelagon Android", system: "Android 14", lastActive: Date.now() - 86_400_000 * 400, place: "" },
      ];
      await page.route("**/ipc/auth_*", (route) => {
        const name = new URL(route.request().url()).pathname.slice(5);
        return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(name === "auth_sessions" ? sessions : null) });
      });
      try {
        await page.goto(`${origin}/?demo#/`);
        await page.reload();
        await page.goto(`${origin}/?demo#/configuracoes`);
        await page.getByText("Pelagon Windows · este aparelho").waitFor();
        // Telegram names the country in English; the row, in the interface language.
        await page.locator(".setting-row", { hasText: "este aparelho" }).getByText("Windows 11 · Cuiaba, Brasil · agora").waitFor();
        const other = page.locator(".setting-row", { hasText: "Pelagon Android" });
        await other.getByText(/^Android 14 · ativo \d\d \w+ \d{4}$/).waitFor();
        await other.getByRole("button", { name: "Desconectar" }).click();
        await page.getByRole("dialog", { name: "Desconectar aparelho?" }).getByText("\"Pelagon Android\" vai sair da sua conta e precisará entrar de novo com o código do Telegram.").waitFor();
        await Promise.all([
          page.waitForRequest((r) => r.url().endsWith("/ipc/auth_end_session") && r.postData() === '{"hash":"2"}'),
          page.getByRole("dialog").getByRole("button", { name: "Desconectar" }).click(),
        ]);
        await page.getByText("12 miniaturas · 1,5 MB").waitFor();
        await page.getByText("Nenhum (no menu ⋮ de um arquivo, pasta, música, álbum ou playlist: “Disponibilizar offline”)").waitFor();
        await page.getByText("Limpeza automática · 3 arquivos · 40,0 MB").waitFor();
        await page.getByText("Total usado pelo Pelagon neste computador: 44,0 MB").waitFor();
        const clearThumbs = page.locator(".setting-row", { hasText: "Miniaturas" }).getByRole("button", { name: "Limpar" });
        await clearThumbs.click();
        const ask = page.getByRole("dialog", { name: "Limpar miniaturas?" });
        await ask.getByText("As miniaturas são baixadas de novo conforme você navega.").waitFor();
        // The keyboard stays in the dialog, and Escape gives focus back to
        // the button that opened it.
        for (let i = 0; i < 3; i++) await page.keyboard.press("Tab");
        check(await ask.evaluate((el) => el.contains(document.activeElement)), "Tab left the dialog");
        await page.keyboard.press("Escape");
        await ask.waitFor({ state: "detached" });
        check(await clearThumbs.evaluate((el) => el === document.activeElement), "focus did not return to the opener");
        await clearThumbs.click();
        await Promise.all([page.waitForRequest((r) => r.url().endsWith("/ipc/storage_clear")), ask.getByRole("button", { name: "Limpar" }).click()]);
        await page.locator(".toast", { hasText: "Miniaturas limpas" }).waitFor();
        await page.getByText("0 miniaturas · 0 B").waitFor();
      } finally {
        await page.unroute("**/ipc/storage_*");
        await page.unroute("**/ipc/auth_*");
      }
    },
  },
  {
    name: "language switch changes texts",
    async run({ page, origin, shots }) {
      await chooseLanguage(page, origin, "en");
      await nav(page, "My Drive").waitFor();
      await page.getByPlaceholder("Search in Drive").waitFor();
      check((await page.getAttribute("html", "lang")) === "en-US", "page language is not en-US");
      await page.locator("h1.view-title", { hasText: "Settings" }).waitFor();
      await page.screenshot({ path: join(shots, "settings-en.png") });
      await chooseLanguage(page, origin, "es");
      await nav(page, "Mi unidad").waitFor();
      await nav(page, "Papelera").waitFor();
      await page.locator("h1.view-title", { hasText: "Ajustes" }).waitFor();
      await chooseLanguage(page, origin, "pt");
      await nav(page, "Meu Drive").waitFor();
    },
  },
  {
    name: "a drive of 100,000 items renders progressively",
    async run({ page, origin }) {
      const items = [];
      const base = Date.UTC(2025, 0, 1);
      for (let i = 0; i < 100_000; i++) {
        items.push({
          id: `big${String(i).padStart(11, "0")}`, kind: i % 50 === 0 ? "folder" : "file", name: `Arquivo ${i}.txt`, parentId: "root",
          metaMsgId: i + 1, created: base, modified: base + i * 1000, starred: i % 7 === 0, trashedAt: 0, size: 1000 + i,
          mime: "text/plain", totalParts: 1, parts: [], hasThumb: false,
        });
      }
      // The list layout is the device's choice from here on (kept by the core).
      await page.goto(`${origin}/?demo#/`);
      await page.getByRole("button", { name: "Lista" }).click();
      const fake = await fakeDrive(page, items, 1_000_000);
      // Generous waits: busy CI machines are slow; nothing here asserts a time.
      page.setDefaultTimeout(120_000);
      let socket;
      await page.routeWebSocket("**/events", (ws) => {
        ws.connectToServer();
        socket = ws;
      });
      try {
        await page.goto(`${origin}/?demo#/`);
        await page.reload();
        // Numeric order: "Arquivo 2" before "Arquivo 10"; folders first.
        await row(page, "Arquivo 0.txt").waitFor();
        const rows = page.locator(".row:not(.head)");
        check((await rows.count()) === 150, `expected 150 rows at first, got ${await rows.count()}`);
        check((await rows.nth(1).locator(".item-name").innerText()) === "Arquivo 50.txt", "folders are not first in numeric order");
        await page.locator(".rows-scroller").evaluate((el) => el.scrollTo(0, el.scrollHeight));
        await page.waitForFunction(() => document.querySelectorAll(".row:not(.head)").length >= 450);
        // The page asks for windows of the view, never for the whole list.
        check(fake.asked.largest <= 300, `asked for ${fake.asked.largest} rows at once while scrolling`);
        // Selecting everything and searching stay usable at this size.
        await page.locator(".row:not(.head)").first().click();
        await page.keyboard.press("Control+a");
        await page.waitForFunction(() => document.querySelectorAll(".row.selected").length >= 450);
        await page.locator(".selection-count", { hasText: "100.000 itens selecionados" }).waitFor();
        const rendered = await rows.count();
        check(rendered < 1000, `select-all rendered ${rendered} rows`);
        await page.keyboard.press("Escape");
        // A rename elsewhere: the message names the id, not the drive; the
        // details panel, the side bar and the row follow from the core's answers.
        // (Folders come first: "Arquivo 50.txt" is the second row.)
        await row(page, "Arquivo 50.txt").click();
        const details = page.locator("aside.details");
        if (!(await details.count())) await page.getByRole("button", { name: "Detalhes" }).click();
        await details.locator(".details-name", { hasText: "Arquivo 50.txt" }).waitFor();
        const used = await page.locator(".space-text").innerText();
        const renamed = items.map((i, k) =>
          k === 50 ? { ...i, name: "Arquivo 50 renomeado" } : k === 1 ? { ...i, size: i.size + 5_000_000_000 } : i,
        );
        fake.set(renamed, 1_000_001);
        const payload = { version: 1_000_001, syncing: false, changed: [items[1].id, items[50].id], removed: [] };
        check(!!socket, "the page opened no event socket");
        socket.send(JSON.stringify({ event: "drive-items", payload }));
        await details.locator(".details-name", { hasText: "Arquivo 50 renomeado" }).waitFor();
        await row(page, "Arquivo 50 renomeado").waitFor();
        await page.waitForFunction((before) => document.querySelector(".space-text")?.textContent?.trim() !== before.trim(), used);
        check(!(await row(page, "Arquivo 50.txt").count()), "the old name is still listed");
        await page.getByRole("button", { name: "Detalhes" }).click();
        const box = page.getByPlaceholder("Pesquisar no Drive");
        await box.fill("99999");
        await box.press("Enter");
        await row(page, "Arquivo 99999.txt").waitFor();
        await page.locator(".result-count", { hasText: "1 resultado" }).waitFor();
      } finally {
        await page.unrouteAll({ behavior: "ignoreErrors" });
        await fake.stop().catch(() => undefined);
        await page.goto(`${origin}/?demo#/`);
        await page.reload();
        page.setDefaultTimeout(10_000);
      }
    },
  },
  {
    name: "a new item list refreshes the rows, keeping selection and scroll",
    async run({ page, origin }) {
      const file = (i, name) => ({
        id: `liv${String(i).padStart(11, "0")}`, kind: "file", name, parentId: "root", metaMsgId: i + 1, created: 1, modified: 1,
        starred: false, trashedAt: 0, size: 100, mime: "text/plain", totalParts: 1, parts: [], hasThumb: false,
      });
      const items = Array.from({ length: 600 }, (_, i) => file(i, `Nota ${i}.txt`));
      const fake = await fakeDrive(page, items, 10);
      // The event socket still reaches the core; the test adds its own message.
      let socket;
      await page.routeWebSocket("**/events", (ws) => {
        ws.connectToServer();
        socket = ws;
      });
      try {
        await page.goto(`${origin}/?demo#/`);
        await page.reload();
        await page.getByRole("button", { name: "Lista" }).click();
        await row(page, "Nota 0.txt").waitFor();
        const scroller = page.locator(".rows-scroller");
        await scroller.evaluate((el) => el.scrollTo(0, el.scrollHeight));
        await page.waitForFunction(() => document.querySelectorAll(".row:not(.head)").length >= 450);
        await row(page, "Nota 140.txt").click();
        await row(page, "Nota 142.txt").click({ modifiers: ["Control"] });
        const before = await scroller.evaluate((el) => el.scrollTop);
        const asked = fake.asked.pages;
        check(before > 1000, `the list did not scroll (${before})`);
        // Another device adds a file (sorted first) and removes one.
        const next = [file(9999, "Nova nota.txt"), ...items.filter((i) => i.name !== "Nota 141.txt")];
        fake.set(next, 11);
        check(!!socket, "the page opened no event socket");
        const removed = items.find((i) => i.name === "Nota 141.txt").id;
        socket.send(JSON.stringify({ event: "drive-items", payload: { version: 11, syncing: false, changed: [next[0].id], removed: [removed] } }));
        await row(page, "Nova nota.txt").waitFor();
        check(!(await row(page, "Nota 141.txt").count()), "a removed item is still listed");
        check(fake.asked.pages > asked, "the new list was not asked for");
        check((await page.locator(".row.selected").count()) === 2, "the selection was lost");
        check((await row(page, "Nota 142.txt").getAttribute("aria-selected")) === "true", "the selected row lost its mark");
        const after = await scroller.evaluate((el) => el.scrollTop);
        check(Math.abs(after - before) < 100, `the scroll position moved from ${before} to ${after}`);
        check((await page.locator(".row:not(.head)").count()) >= 449, "the refreshed list shows fewer rows");
        // An older publication arriving late changes nothing.
        socket.send(JSON.stringify({ event: "drive-items", payload: { version: 10, syncing: false, changed: [], removed: [] } }));
        await page.waitForTimeout(300);
        await row(page, "Nova nota.txt").waitFor();
      } finally {
        await page.unrouteAll({ behavior: "ignoreErrors" });
        await fake.stop().catch(() => undefined);
        await page.goto(`${origin}/?demo#/`);
        await page.reload();
      }
    },
  },
  {
    name: "sign-in with code and two-step password",
    async run({ page, origin, shots }) {
      // The sign-in steps are answered here the way the core answers them.
      let signedIn = false;
      const sent = [];
      const json = (route, status, value) => route.fulfill({ status, contentType: "application/json", body: JSON.stringify(value) });
      await page.route("**/ipc/*", async (route) => {
        const name = new URL(route.request().url()).pathname.slice(5);
        const args = route.request().postData() ? JSON.parse(route.request().postData()) : {};
        sent.push([name, args]);
        switch (name) {
          case "app_info":
            return json(route, 200, { version: "0.1.0", demo: false });
          case "auth_state":
            return json(route, 200, signedIn ? { signedIn: true, account: "Ana Souza" } : { signedIn: false, hasCredentials: true, builtInCredentials: true });
          case "auth_send_code":
            return json(route, 200, { viaApp: false });
          case "auth_submit_code":
            if (args.code === "11111") return json(route, 400, { error: { text: "Código incorreto. Confira o código que chegou no Telegram." } });
            return json(route, 200, "password");
          case "auth_password_hint":
            return json(route, 200, "gato");
          case "auth_submit_password":
            signedIn = true;
            return json(route, 200, null);
          case "auth_abort":
            return json(route, 200, null);
          default:
            return route.continue();
        }
      });
      try {
        await page.goto(`${origin}/#/`);
        await page.reload();
        await page.getByRole("heading", { name: "Entrar" }).waitFor();
        const phone = page.getByLabel("Número de celular");
        check((await phone.inputValue()) === "+55 ", "the number does not start with +55");
        const send = page.getByRole("button", { name: "Enviar código" });
        await phone.fill("+55 (65) 9999-9");
        check(await send.isDisabled(), "sending is allowed with 9 digits");
        await phone.fill("+55 (65) 99999-9999");
        check(await send.isEnabled(), "sending is not allowed with 13 digits");
        await page.screenshot({ path: join(shots, "signin.png") });
        await send.click();
        await page.getByRole("heading", { name: "Digite o código" }).waitFor();
        await page.getByText("Enviamos um código por SMS.").waitFor();
        check(JSON.stringify(sent.find(([n]) => n === "auth_send_code")[1]) === '{"phone":"+5565999999999"}', "the number was not sent as + and digits");
        const code = page.getByLabel("Código");
        const enter = page.getByRole("button", { name: "Entrar", exact: true });
        await code.fill("11 11");
        check(await enter.isDisabled(), "a 4-digit code can be sent");
        await code.fill("11-111");
        await enter.click();
        await page.getByRole("alert").filter({ hasText: "Código incorreto. Confira o código que chegou no Telegram." }).waitFor();
        await code.fill("22222");
        await enter.click();
        await page.getByRole("heading", { name: "Verificação em duas etapas" }).waitFor();
        const password = page.getByLabel("Senha (dica: gato)");
        const confirm = page.getByRole("button", { name: "Confirmar" });
        check(await confirm.isDisabled(), "an empty password can be sent");
        await password.fill("segredo");
        await confirm.click();
        await nav(page, "Meu Drive").waitFor();
        check((await page.locator(".account-btn").innerText()) === "A", "the account button does not show the account's first letter");
      } finally {
        await page.unroute("**/ipc/*");
        await page.goto(`${origin}/?demo#/`);
        await page.reload();
      }
    },
  },
  {
    name: "a failing action shows the core's error in a toast",
    core: "sample",
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo#/lixeira`);
      // The first flow on this core: the layout starts as the grid.
      await page.getByRole("button", { name: "Lista" }).click();
      await row(page, "Rascunho antigo.txt").waitFor();
      await page.getByRole("button", { name: "Esvaziar lixeira" }).click();
      const dialog = page.getByRole("dialog", { name: "Esvaziar lixeira?" });
      await dialog.getByText("Todos os itens da lixeira serão excluídos do Telegram para sempre. Não dá para desfazer.").waitFor();
      // A destructive question starts on the safe answer.
      check(await dialog.getByRole("button", { name: "Cancelar" }).evaluate((el) => el === document.activeElement), "the safe button is not focused");
      await dialog.getByRole("button", { name: "Esvaziar lixeira" }).click();
      // Until the core offers the command, its refusal is what shows; the
      // point is that a failure is never reported as success.
      const toast = page.locator(".toast");
      await toast.waitFor();
      const text = await toast.innerText();
      check(text.startsWith("Não foi possível concluir: "), `toast: ${text}`);
      check(!text.includes("Lixeira esvaziada"), "a failure was reported as success");
      await toast.getByRole("button", { name: "Fechar aviso" }).click();
      await toast.waitFor({ state: "detached" });
      await row(page, "Rascunho antigo.txt").waitFor();
    },
  },
  {
    name: "photos: the timeline, a trip, places and an album made from a selection",
    async run({ page, origin, shots }) {
      await page.goto(`${origin}/?demo#/fotos/`);
      await page.locator(".switcher [aria-selected=true]", { hasText: "Fotos" }).waitFor();
      const tiles = page.locator(".photo-tile");
      await tiles.first().waitFor();
      // The phone backup's photos are dated and placed: a day header names its city.
      await page.locator(".day-header", { hasText: "·" }).first().waitFor();
      await page.screenshot({ path: join(shots, "photos-timeline.png") });
      // Ctrl + wheel regroups the timeline: down to months, up to days again.
      const grouping = page.getByRole("combobox", { name: "Agrupar por" });
      await tiles.first().hover();
      await page.keyboard.down("Control");
      await page.mouse.wheel(0, 120);
      await page.waitForFunction(() => document.querySelector(".zoom select")?.value === "month");
      await page.mouse.wheel(0, -120);
      await page.keyboard.up("Control");
      await page.waitForFunction(() => document.querySelector(".zoom select")?.value === "day");
      check((await grouping.inputValue()) === "day", "the wheel did not come back to days");
      // A photo opens in the viewer, among the timeline's items, with the
      // photo buttons; nothing is handed to another program.
      const left = [];
      const leaving = (r) => /\/ipc\/(transfer_download|open_path|find_cached)$/.test(r.url()) && left.push(r.url());
      page.on("request", leaving);
      try {
        const total = await tiles.count();
        const first = await tiles.nth(0).getAttribute("title");
        const second = await tiles.nth(1).getAttribute("title");
        await tiles.nth(0).click();
        let viewer = page.getByRole("dialog", { name: first });
        await viewer.locator("img.viewer-image").waitFor();
        await viewer.getByText(new RegExp(`^1 de ${total}$`)).waitFor();
        await viewer.getByRole("button", { name: "Informações" }).waitFor();
        await viewer.getByRole("button", { name: "Favoritar" }).waitFor();
        await viewer.getByRole("button", { name: "Excluir" }).waitFor();
        await page.keyboard.press("ArrowRight");
        viewer = page.getByRole("dialog", { name: second });
        await viewer.getByText(new RegExp(`^2 de ${total}$`)).waitFor();
        await page.keyboard.press("Escape");
        await page.locator(".viewer").waitFor({ state: "detached" });
        check(!(await page.getByRole("toolbar").count()), "opening a photo selected it");
        check(left.length === 0, `a photo left the app: ${left.join(", ")}`);
      } finally {
        page.off("request", leaving);
      }
      await tiles.nth(0).click({ modifiers: ["Control"] });
      await tiles.nth(1).click({ modifiers: ["Control"] });
      await page.getByRole("toolbar").getByText("2 selecionadas").waitFor();
      await page.getByRole("toolbar").getByRole("button", { name: "Adicionar ao álbum" }).click();
      const dialog = page.getByRole("dialog", { name: "Novo álbum" });
      await dialog.getByRole("textbox").fill("Praia");
      await dialog.getByRole("button", { name: "Criar" }).click();
      await page.getByText("Álbum “Praia” criado").waitFor();
      // The albums page lists it, and the trip found from the photos' places.
      await page.locator(".photos-nav").getByRole("button", { name: "Álbuns" }).click();
      await waitHash(page, "#/fotos/albuns");
      await page.locator(".photo-card", { hasText: "Praia" }).waitFor();
      await page.locator(".photo-card", { hasText: "Viagem a" }).first().click();
      await page.waitForFunction(() => location.hash.startsWith("#/fotos/viagem/"));
      await page.getByRole("button", { name: "Salvar como álbum" }).waitFor();
      await tiles.first().waitFor();
      await page.locator(".photo-card, .photo-tile").first().waitFor();
      // Places: the city list and the map's markers, with no tile server reachable.
      await page.locator(".photos-nav").getByRole("button", { name: "Lugares" }).click();
      await page.getByRole("button", { name: "Cidades" }).click();
      await page.locator(".city-list .photo-card").first().waitFor();
      await page.getByRole("button", { name: "Mapa" }).click();
      await page.locator(".map-marker").first().waitFor();
      await page.screenshot({ path: join(shots, "photos-map.png") });
      await page.goto(`${origin}/?demo#/`);
    },
  },
  {
    name: "photos: people grouped from the faces, a suggestion confirmed and a group named",
    async run({ page, origin, shots }) {
      await page.goto(`${origin}/?demo#/fotos/pessoas`);
      await page.locator(".photos-nav").getByRole("button", { name: "Pessoas" }).waitFor();
      // Ana is named; the faces that may be her are asked about.
      const ana = page.locator(".person-chip", { hasText: "Ana" });
      await ana.getByText("3 fotos").waitFor();
      const card = page.getByRole("region", { name: "É a mesma pessoa?" });
      await card.waitFor();
      await page.screenshot({ path: join(shots, "photos-people.png") });
      await card.getByRole("button", { name: "Sim, é Ana" }).click();
      await ana.getByText("5 fotos").waitFor();
      await card.waitFor({ state: "detached" });
      // A group without a name gets one on its page.
      await page.locator(".person-chip", { hasText: "Adicionar nome" }).first().click();
      await page.waitForFunction(() => location.hash.startsWith("#/fotos/pessoa/"));
      await page.locator(".photo-tile").first().waitFor();
      await page.getByRole("button", { name: "Dar nome" }).click();
      const dialog = page.getByRole("dialog", { name: "Quem é esta pessoa?" });
      await dialog.getByRole("textbox").fill("Bruno");
      await dialog.getByRole("button", { name: "Salvar" }).click();
      await page.locator(".person-name", { hasText: "Bruno" }).waitFor();
      await page.getByRole("button", { name: "Renomear" }).waitFor();
      // Naming another group "bruno" merges it into Bruno.
      await page.locator(".photos-nav").getByRole("button", { name: "Pessoas" }).click();
      await page.locator(".person-chip", { hasText: "Bruno" }).waitFor();
      await page.locator(".person-chip", { hasText: "Adicionar nome" }).first().click();
      await page.getByRole("button", { name: "Dar nome" }).click();
      const again = page.getByRole("dialog", { name: "Quem é esta pessoa?" });
      await again.getByRole("textbox").fill("bruno");
      await again.getByRole("button", { name: "Salvar" }).click();
      await page.getByText("Juntada com “Bruno”").waitFor();
      await page.locator(".person-name", { hasText: "Bruno" }).waitFor();
      await page.goto(`${origin}/?demo#/`);
    },
  },
  {
    name: "photos: a word written in a photo is found by the Drive search and the Photos search",
    async run({ page, origin, shots }) {
      await page.goto(`${origin}/?demo#/`);
      const box = page.getByPlaceholder("Pesquisar no Drive");
      await box.fill("cimento");
      await box.press("Enter");
      await waitHash(page, "#/busca/cimento");
      const found = page.getByRole("region", { name: "Texto encontrado dentro de fotos" });
      await found.locator(".photo-text-card").first().waitFor();
      check((await found.locator(".photo-text-card").count()) === 1, "one photo has the word written in it");
      await page.screenshot({ path: join(shots, "photos-text-drive.png") });
      await found.getByRole("button", { name: "Abrir nas Fotos" }).click();
      await waitHash(page, "#/fotos/busca/cimento");
      await page.locator("h1.view-title", { hasText: "Resultados para “cimento”" }).waitFor();
      await page.locator(".photo-tile[title='IMG_20251205_143000.jpg']").waitFor();
      check((await page.locator(".photo-tile").count()) === 1, "the Photos search lists the photo with the word");
      // The Photos search box finds the screenshot by what it says, every
      // word of the query counting.
      const search = page.getByRole("searchbox", { name: "Pesquisar fotos" });
      await search.fill("pix oficina");
      await search.press("Enter");
      await page.locator("h1.view-title", { hasText: "Resultados para “pix oficina”" }).waitFor();
      await page.locator(".photo-tile[title='Screenshot_20251211_093000.png']").waitFor();
      await search.fill("cimento pix");
      await search.press("Enter");
      await page.getByText("Nenhuma foto encontrada").waitFor();
      await page.screenshot({ path: join(shots, "photos-text-search.png") });
      // The settings say what this device analyses, and why things are not sorted here.
      await page.locator(".photos-nav").getByRole("button", { name: "Configurações das Fotos" }).click();
      await page.getByText("Separar por coisas não está disponível neste aparelho", { exact: false }).waitFor();
      await page.getByText("com texto lido.", { exact: false }).waitFor();
      await page.screenshot({ path: join(shots, "photos-settings.png") });
      await page.goto(`${origin}/?demo#/`);
    },
  },
  {
    name: "transfer panel shows the queue",
    async run({ page, origin, shots }) {
      const mb = 1024 * 1024;
      const tasks = [
        { id: "t1", kind: "upload", name: "férias.mp4", size: 300 * mb, progress: 0.4, status: "running", speed: 2 * mb },
        { id: "t2", kind: "upload", name: "a.jpg", size: mb, progress: 0, status: "queued" },
        { id: "t3", kind: "upload", name: "b.jpg", size: mb, progress: 0, status: "queued" },
        { id: "t4", kind: "download", name: "relatório.pdf", size: 5 * mb, progress: 0.1, status: "running" },
        { id: "t5", kind: "upload", name: "falhou.zip", size: mb, progress: 0.2, status: "error", error: "Sem conexão" },
      ];
      const calls = [];
      await page.route("**/ipc/transfer_*", (route) => {
        const name = new URL(route.request().url()).pathname.slice(5);
        calls.push([name, route.request().postData()]);
        return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(name === "transfer_list" ? tasks : null) });
      });
      try {
        await page.goto(`${origin}/?demo#/`);
        await page.reload();
        const panel = page.getByRole("region", { name: "Transferências" });
        await panel.locator(".transfers-title", { hasText: "Enviando 3 itens · Baixando 1" }).waitFor();
        await panel.getByText("Enviando · 40% de 300 MB · 2,0 MB/s · faltam 1 min 30 s").waitFor();
        await panel.getByText("Na fila (2º)").waitFor();
        await panel.getByText("Falhou: Sem conexão").waitFor();
        check((await panel.getByRole("button", { name: "Passar para a frente da fila" }).count()) === 1, "only the second queued task can move ahead");
        await page.screenshot({ path: join(shots, "transfers.png") });
        const [retry] = await Promise.all([page.waitForRequest((r) => r.url().endsWith("/ipc/transfer_retry")), panel.getByRole("button", { name: "Tentar de novo" }).click()]);
        check(retry.postData() === '{"id":"t5"}', `retry sent ${retry.postData()}`);
        // Closing with active tasks asks first; declining keeps everything.
        await panel.getByRole("button", { name: "Fechar" }).click();
        const ask = page.getByRole("dialog");
        await ask.getByText("Cancelar os envios e downloads em andamento?").waitFor();
        await ask.getByRole("button", { name: "Cancelar", exact: true }).click();
        check(!calls.some(([n]) => n === "transfer_cancel_all"), "declining still cancelled");
        await panel.getByRole("button", { name: "Fechar" }).click();
        await Promise.all([
          page.waitForRequest((r) => r.url().endsWith("/ipc/transfer_cancel_all")),
          page.getByRole("dialog").getByRole("button", { name: "Cancelar tudo" }).click(),
        ]);
      } finally {
        await page.unroute("**/ipc/transfer_*");
        await page.goto(`${origin}/?demo#/`);
        await page.reload();
      }
    },
  },
  {
    name: "thumbnails load near the viewport and once per item",
    async run({ page, origin }) {
      const items = [];
      for (let i = 0; i < 300; i++) {
        items.push({
          id: `pic${String(i).padStart(11, "0")}`, kind: "file", name: `Foto ${i}.jpg`, parentId: "root", metaMsgId: i + 1, created: 1, modified: 1,
          starred: false, trashedAt: 0, size: 5000, mime: "image/jpeg", totalParts: 1, parts: [], hasThumb: true,
        });
      }
      // A 1×1 PNG.
      const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");
      const asked = [];
      const fake = await fakeDrive(page, items, 5);
      await page.route("**/ipc/drive_thumb", (route) => {
        asked.push(JSON.parse(route.request().postData()).id);
        return route.fulfill({ status: 200, contentType: "image/png", body: png });
      });
      try {
        await page.goto(`${origin}/?demo#/`);
        await page.reload();
        await page.getByRole("button", { name: "Grade" }).click();
        await page.locator(".card .thumb img").first().waitFor();
        await page.waitForTimeout(500);
        const first = asked.length;
        check(first > 0 && first < 150, `thumbnails asked at first: ${first}`);
        await page.locator(".rows-scroller").evaluate((el) => el.scrollTo(0, el.scrollHeight));
        for (let i = 0; i < 40 && asked.length <= first; i++) await page.waitForTimeout(250);
        check(asked.length > first, "scrolling asked for no more thumbnails");
        check(new Set(asked).size === asked.length, "a thumbnail was asked twice");
        await page.getByRole("button", { name: "Lista" }).click();
      } finally {
        await fake.stop();
        await page.unroute("**/ipc/drive_thumb");
        await page.goto(`${origin}/?demo#/`);
        await page.reload();
      }
    },
  },
  {
    name: "update offer dialog",
    async run({ page, origin }) {
      // Offers one and two minor versions above the core's own.
      const version = await page.evaluate(async () => (await (await fetch("/ipc/app_info", { method: "POST", body: "{}", credentials: "same-origin" })).json()).version);
      const [major, minor] = version.split(".").map(Number);
      const next = `${major}.${minor + 1}.0`, after = `${major}.${minor + 2}.0`;
      let state = { available: { versao: next, tamanho: 3 * 1024 * 1024, notas: "Correções." }, progress: null, error: "", checking: false };
      await page.route("**/ipc/update_*", (route) => {
        const name = new URL(route.request().url()).pathname.slice(5);
        if (name === "update_dismiss") state = { ...state, available: null };
        return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(name === "update_state" ? state : null) });
      });
      try {
        await page.goto(`${origin}/?demo#/`);
        await page.reload();
        const dialog = page.getByRole("dialog", { name: `Pelagon ${next} disponível` });
        await dialog.getByText(`Você está na versão ${version}. A atualização tem 3,0 MB e não apaga nada: seus arquivos ficam no seu Telegram.`).waitFor();
        await dialog.getByText("Correções.").waitFor();
        await Promise.all([page.waitForRequest((r) => r.url().endsWith("/ipc/update_dismiss")), dialog.getByRole("button", { name: "Depois" }).click()]);
        // A mandatory offer cannot be put off or closed.
        state = { ...state, available: { versao: after, obrigatoria: true, tamanho: 1 }, progress: 0.42 };
        await page.reload();
        const forced = page.getByRole("dialog", { name: `Pelagon ${after} disponível` });
        await forced.getByText("Esta atualização é obrigatória.").waitFor();
        check(!(await forced.getByRole("button", { name: "Depois" }).count()), "a mandatory update can be put off");
        check(await forced.getByRole("button", { name: "Baixando… 42%" }).isDisabled(), "the install button is not busy while installing");
        await page.keyboard.press("Escape");
        await forced.waitFor();
      } finally {
        await page.unroute("**/ipc/update_*");
        await page.goto(`${origin}/?demo#/`);
        await page.reload();
      }
    },
  },
  {
    name: "narrow layout",
    async run({ page, origin, shots }) {
      await page.setViewportSize({ width: 390, height: 800 });
      await page.goto(`${origin}/?demo#/`);
      await page.locator(".bottom-nav").waitFor();
      // The narrow home: greeting, status card, recent files, then the root.
      await page.getByText("Tudo guardado").waitFor();
      await page.getByText("Abertos recentemente").waitFor();
      // The home's files follow the list/grid switch.
      await page.getByRole("button", { name: "Grade" }).click();
      await page.locator(".card.folder", { hasText: "Documentos" }).waitFor();
      await page.getByRole("button", { name: "Lista", exact: true }).click();
      await row(page, "Documentos").waitFor();
      await page.getByRole("button", { name: "Grade" }).click();
      await page.locator(".card.folder", { hasText: "Documentos" }).waitFor();
      await page.getByRole("button", { name: "Menu" }).first().click();
      await page.locator(".side-bar.drawer.open").waitFor();
      await page.screenshot({ path: join(shots, "narrow-drawer.png") });
      await page.keyboard.press("Escape");
      await page.locator(".side-bar.drawer.open").waitFor({ state: "detached" });
      await page.waitForTimeout(300); // the drawer slides out
      await page.screenshot({ path: join(shots, "narrow.png") });
      await page.setViewportSize({ width: 1280, height: 820 });
    },
  },
  {
    name: "music: the library from the songs' tags, play, next, shuffle and a playlist",
    async run({ page, origin, shots }) {
      await page.goto(`${origin}/?demo#/musica/musicas`);
      await page.locator(".switcher [aria-selected=true]", { hasText: "Música" }).waitFor();
      const song = (title) => page.locator(".music-song").filter({ has: page.getByRole("button", { name: title, exact: true }) });
      await song("Manhã de Domingo").waitFor();
      // The artist comes from the file's tags, read from its head by the core.
      await song("Manhã de Domingo").getByText("Banda Exemplo").waitFor({ timeout: 30_000 });
      await page.locator(".music-nav").getByRole("button", { name: "Álbuns", exact: true }).click();
      await page.locator(".music-card", { hasText: "Céu Aberto" }).waitFor();
      await page.locator(".music-card", { hasText: "Noites de Verão" }).click();
      await page.getByRole("heading", { name: "Noites de Verão" }).waitFor();
      await page.screenshot({ path: join(shots, "music-album.png") });

      // Playing a row plays the album in order through the stream endpoint.
      await song("Luz da Lua").getByRole("button", { name: "Luz da Lua" }).click();
      const mini = page.getByRole("region", { name: "Player" });
      await mini.locator(".title", { hasText: "Luz da Lua" }).waitFor();
      await page.waitForFunction(() => {
        const a = document.querySelector("audio.music-audio");
        return a && !a.paused && a.currentTime > 0 && a.src.includes("/__vantor_stream/");
      });
      const session = await page.evaluate(() => ({ title: navigator.mediaSession.metadata?.title, album: navigator.mediaSession.metadata?.album }));
      check(session.title === "Luz da Lua" && session.album === "Noites de Verão", `media session metadata: ${JSON.stringify(session)}`);
      await mini.getByRole("button", { name: "Próxima" }).click();
      await mini.locator(".title", { hasText: "Brisa do Mar" }).waitFor();
      await page.waitForFunction(() => navigator.mediaSession.metadata?.title === "Brisa do Mar");

      // The full player: shuffle on, the queue shows both songs.
      await mini.getByRole("button", { name: "Abrir player" }).click();
      const full = page.getByRole("dialog", { name: "Tocando de" });
      await full.getByRole("button", { name: "Aleatório" }).click();
      await full.getByRole("button", { name: "Aleatório", pressed: true }).waitFor();
      await full.getByRole("button", { name: "Fila" }).click();
      await full.getByText("Na fila · 2 músicas").waitFor();
      await page.screenshot({ path: join(shots, "music-player.png") });
      await full.getByRole("button", { name: "Fechar", exact: true }).click();

      // A playlist made from a song's menu.
      await song("Brisa do Mar").getByRole("button", { name: "Mais opções" }).click();
      await page.getByRole("menu").getByRole("menuitem", { name: "Adicionar à playlist…" }).click();
      await page.getByRole("dialog", { name: "Adicionar à playlist" }).getByRole("button", { name: "+ Nova playlist" }).click();
      const naming = page.getByRole("dialog", { name: "Nova playlist" });
      await naming.getByRole("textbox").fill("Para a estrada");
      await naming.getByRole("button", { name: "Criar" }).click();
      await page.getByRole("heading", { name: "Para a estrada" }).waitFor();
      await song("Brisa do Mar").waitFor();
      await page.locator(".music-nav").getByRole("button", { name: "Para a estrada" }).waitFor();

      await mini.getByRole("button", { name: "Fechar player" }).click();
      await mini.waitFor({ state: "detached" });
    },
  },
  {
    name: "music: the song editor keeps the information and rewrites the MP3",
    async run({ page, origin, shots }) {
      await page.goto(`${origin}/?demo#/musica/musicas`);
      const song = (title) => page.locator(".music-song").filter({ has: page.getByRole("button", { name: title, exact: true }) });
      await song("Estrada de Terra").getByText("Banda Exemplo").waitFor({ timeout: 30_000 });
      const before = mutagenTags(await fileBytes(page, await songId(page, "Estrada de Terra")));
      await song("Estrada de Terra").getByRole("button", { name: "Mais opções" }).click();
      await page.getByRole("menu").getByRole("menuitem", { name: "Editar informações" }).click();
      const editor = page.getByRole("dialog", { name: "Propriedades e informações da música" });
      const save = editor.getByRole("button", { name: "Salvar" });
      await editor.getByLabel("Título", { exact: true }).waitFor();
      check(await save.isDisabled(), "Salvar is enabled before any change");
      check((await editor.getByLabel("Álbum", { exact: true }).inputValue()) === "Céu Aberto", "the album is not prefilled");
      await editor.getByLabel("Título", { exact: true }).fill("Estrada Velha");
      await editor.getByLabel("Álbum", { exact: true }).fill("");
      await editor.getByLabel("Gênero", { exact: true }).fill("MPB");
      check(await editor.getByRole("checkbox", { name: "Gravar também dentro do arquivo MP3" }).isChecked(), "the MP3 box is not checked");
      await page.screenshot({ path: join(shots, "music-editor.png") });
      await save.click();
      await page.locator(".toast", { hasText: "Informações da música salvas" }).waitFor();
      await song("Estrada Velha").waitFor();

      // The file itself, rewritten by a transfer job, reads back in mutagen.
      await transferDone(page, "Gravando informações em “2 - Estrada de Terra.mp3”");
      await page.getByRole("region", { name: "Transferências" }).getByRole("button", { name: "Fechar" }).click();
      const after = mutagenTags(await fileBytes(page, await songId(page, "Estrada Velha")));
      check(after.TIT2 === "Estrada Velha" && after.TCON === "MPB" && !("TALB" in after), `rewritten tags ${JSON.stringify(after)}`);
      check(after.TPE1 === "Banda Exemplo" && after.TRCK === before.TRCK, `untouched frames ${JSON.stringify(after)} before ${JSON.stringify(before)}`);
      check(Math.abs(after.length - before.length) < 0.01, `audio length ${before.length} → ${after.length}`);
    },
  },
  {
    name: "music: the queue is kept across a restart and the keyboard controls the player",
    async run({ page, origin }) {
      // The songs by title: "Brisa do Mar", then "Estrada de Terra" (or its edited title).
      await page.goto(`${origin}/?demo#/musica/musicas`);
      const song = (title) => page.locator(".music-song").filter({ has: page.getByRole("button", { name: title, exact: true }) });
      await song("Brisa do Mar").getByRole("button", { name: "Brisa do Mar" }).click();
      const mini = page.getByRole("region", { name: "Player" });
      const audio = () => page.evaluate(() => {
        const a = document.querySelector("audio.music-audio");
        return a ? { paused: a.paused, time: a.currentTime, src: a.getAttribute("src") ?? "" } : null;
      });
      await page.waitForFunction(() => !document.querySelector("audio.music-audio")?.paused);
      // Shift+→ goes to the next song, Space pauses it.
      await page.locator("body").click({ position: { x: 5, y: 400 } });
      await page.keyboard.press("Shift+ArrowRight");
      await mini.locator(".title", { hasText: "Estrada" }).waitFor();
      await page.waitForFunction(() => {
        const a = document.querySelector("audio.music-audio");
        return a && !a.paused && a.currentTime > 1;
      });
      await page.keyboard.press("Space");
      await page.waitForFunction(() => document.querySelector("audio.music-audio")?.paused);
      const left = (await audio()).time;
      // Kept in the core's preferences; a new start of the page shows it paused there.
      const keptQueue = async () => {
        const raw = await page.evaluate(async () => (await fetch("/ipc/prefs_get", { method: "POST", body: JSON.stringify({ key: "vantor-demo.music.queue" }), headers: { "content-type": "application/json" } })).json());
        return typeof raw === "string" ? JSON.parse(raw) : null;
      };
      let kept = null;
      for (let i = 0; i < 60 && !(kept && kept.x === 1 && kept.t === Math.floor(left)); i++) {
        if (i) await page.waitForTimeout(250);
        kept = await keptQueue();
      }
      check(kept && kept.x === 1 && kept.t === Math.floor(left), `kept ${JSON.stringify(kept)}, left at ${left}`);
      await page.reload();
      await mini.locator(".title", { hasText: "Estrada" }).waitFor();
      check(!(await audio())?.src, "the restored queue loaded its song before being asked to");
      await page.locator("body").click({ position: { x: 5, y: 400 } });
      await page.keyboard.press("k");
      await page.waitForFunction(() => {
        const a = document.querySelector("audio.music-audio");
        return a && !a.paused && a.src.includes("/__vantor_stream/");
      });
      const resumed = await audio();
      check(resumed.time >= Math.floor(left) - 0.5, `resumed at ${resumed.time}, left at ${left}`);
      await mini.getByRole("button", { name: "Fechar player" }).click();
      await mini.waitFor({ state: "detached" });
      // Stopped: nothing is kept for the next start.
      for (let i = 0; i < 40 && (await keptQueue()) !== null; i++) await page.waitForTimeout(250);
      check((await keptQueue()) === null, "a stopped queue is still kept");
    },
  },
  {
    name: "the vault takes a file in encrypted and gives it back",
    async run({ page, origin }) {
      const file = "Bem-vindo ao Pelagon.txt";
      const first = "senha do cofre";
      const password = "outra senha do cofre";
      // No vault yet: the settings have no row for its password.
      await page.goto(`${origin}/?demo#/configuracoes`);
      await page.locator(".setting-row", { hasText: "Trocar o PIN" }).or(page.locator(".setting-row", { hasText: "Bloquear o app com PIN" })).first().waitFor();
      check(!(await page.locator(".setting-row", { hasText: "Senha do cofre" }).count()), "the vault password row shows with no vault");
      await page.goto(`${origin}/?demo#/cofre`);
      await page.getByLabel("Senha do cofre (mín. 8 caracteres)").fill(first);
      await page.getByLabel("Repita a senha").fill(first);
      const create = page.getByRole("button", { name: "Criar cofre" });
      check(await create.isDisabled(), "the vault can be created before the warning is accepted");
      await page.getByRole("checkbox").check();
      await create.click();
      // The key is derived on purpose slowly and the record written to the channel.
      const slow = { timeout: 45_000 };
      await page.getByText("Cofre aberto.", { exact: false }).waitFor(slow);

      // Its password is changed from the settings, for every device.
      await page.goto(`${origin}/?demo#/configuracoes`);
      const vaultRow = page.locator(".setting-row", { hasText: "Senha do cofre" });
      await vaultRow.getByText("Vale para todos os aparelhos. Trocar a senha não mexe nos arquivos.").waitFor();
      await vaultRow.getByRole("button", { name: "Trocar senha" }).click();
      const change = page.getByRole("dialog", { name: "Trocar senha do cofre" });
      await change.getByLabel("Senha atual").fill(first);
      await change.getByLabel("Nova senha (mín. 8 caracteres)").fill(password);
      await change.getByLabel("Repita a nova senha").fill(password);
      await change.getByRole("button", { name: "Trocar senha" }).click();
      await page.getByText("Senha do cofre trocada em todos os aparelhos").waitFor(slow);

      // From the drive: the vault locked when the user left it, so the move
      // asks for the password first.
      await page.goto(`${origin}/?demo#/`);
      await listLayout(page);
      await row(page, file).click({ button: "right" });
      await page.getByRole("menu").getByRole("menuitem", { name: "Mover para o cofre" }).click();
      const unlock = page.getByRole("dialog", { name: "Senha do cofre" });
      await unlock.getByLabel("Senha do cofre").fill(password);
      await unlock.getByRole("button", { name: "Abrir cofre" }).click();
      await page.getByText("Pronto: os itens agora estão protegidos no cofre").waitFor(slow);
      await row(page, file).waitFor({ state: "detached" });

      // Inside, locked again: a wrong password, then the right one.
      await page.goto(`${origin}/?demo#/cofre`);
      await page.getByRole("heading", { name: "Cofre trancado" }).waitFor();
      await page.getByLabel("Senha do cofre").fill(first); // the password before the change
      await page.getByRole("button", { name: "Abrir cofre" }).click();
      await page.getByRole("alert").getByText("Senha incorreta.").waitFor(slow);
      await page.getByLabel("Senha do cofre").fill(password);
      await page.getByRole("button", { name: "Abrir cofre" }).click();
      await row(page, file).waitFor(slow);

      // Opened here, decrypted by the core into the viewer: no copy handed
      // to another program or kept by the device.
      const left = [];
      const leaving = (r) => /\/ipc\/(transfer_download|open_path|find_cached|viewer_prefetch)$/.test(r.url()) && left.push(r.url());
      page.on("request", leaving);
      try {
        await row(page, file).dblclick();
        const viewer = page.getByRole("dialog", { name: file });
        await viewer.locator("pre.viewer-text", { hasText: "Este é um drive de demonstração." }).waitFor(slow);
        await page.keyboard.press("Escape");
        await viewer.waitFor({ state: "detached" });
      } finally {
        page.off("request", leaving);
      }
      check(left.length === 0, `a vault file left the viewer: ${left}`);

      await row(page, file).click({ button: "right" });
      const menu = page.getByRole("menu");
      check(!(await menu.getByRole("menuitem", { name: "Mover para a lixeira" }).count()), "a vault item offers the trash");
      await menu.getByRole("menuitem", { name: "Tirar do cofre" }).click();
      await page.getByText("Pronto: os itens saíram do cofre").waitFor(slow);
      await page.goto(`${origin}/?demo#/`);
      await row(page, file).waitFor();
    },
  },
  {
    name: "PIN lock guards the page and the core",
    async run({ page, origin, shots }) {
      await page.goto(`${origin}/?demo#/configuracoes`);
      await page.locator("#set-pin").click();
      const dialog = page.getByRole("dialog", { name: "Definir PIN" });
      await dialog.getByLabel("Novo PIN").fill("24x68");
      check((await dialog.getByLabel("Novo PIN").inputValue()) === "2468", "the PIN field keeps only digits");
      await dialog.getByLabel("Repita o PIN").fill("2469");
      await dialog.getByLabel("Repita o PIN").press("Enter");
      await dialog.getByText("Os dois PINs não são iguais.").waitFor();
      await dialog.getByLabel("Repita o PIN").fill("2468");
      await dialog.getByRole("button", { name: "Salvar" }).click();
      await page.getByText("PIN definido").waitFor();
      // "Sempre": hiding the window locks the core; coming back shows the
      // PIN screen over the page.
      await page.locator("#set-lock-after").selectOption("0");
      const seen = (state) =>
        page.evaluate((s) => {
          Object.defineProperty(document, "visibilityState", { value: s, configurable: true });
          document.dispatchEvent(new Event("visibilitychange"));
        }, state);
      await Promise.all([page.waitForResponse((r) => r.url().endsWith("/ipc/pin_hidden")), seen("hidden")]);
      await seen("visible");
      const lock = page.getByRole("dialog", { name: "Pelagon bloqueado" });
      await lock.getByText("Digite seu PIN").waitFor();

      // Loading the page again while locked asks for the PIN before anything else.
      await page.reload();
      await lock.getByText("Digite seu PIN").waitFor();
      check(!(await page.locator(".switcher").count()), "the shell shows behind a locked core");
      // Another tab of the same browser reads nothing while locked.
      const other = await page.context().newPage();
      try {
        await other.goto(`${origin}/?demo`);
        const answer = await other.evaluate(async () => {
          const r = await fetch("/ipc/drive_snapshot", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
          return { status: r.status, body: await r.json() };
        });
        check(answer.status === 423 && answer.body.error.name === "LockedError", `a second tab got ${JSON.stringify(answer)}`);
      } finally {
        await other.close();
      }
      await page.screenshot({ path: join(shots, "pin-lock.png") });
      for (const k of "1111") await page.keyboard.press(k);
      await page.keyboard.press("Enter");
      await lock.getByText("PIN incorreto. Tente de novo.").waitFor();
      for (const k of "2468") await lock.getByRole("button", { name: k, exact: true }).click();
      await lock.getByRole("button", { name: "Entrar" }).click();
      await page.locator(".switcher").getByRole("tab", { name: "Drive" }).waitFor();

      await page.goto(`${origin}/?demo#/configuracoes`);
      await page.locator("#set-lock-after").selectOption("5");
      await page.locator("#set-pin").click();
      await page.getByRole("dialog", { name: "Desligar o PIN?" }).getByRole("button", { name: "Desligar" }).click();
      await page.getByText("PIN desligado").waitFor();
      await page.reload();
      await page.locator(".switcher").getByRole("tab", { name: "Drive" }).waitFor();
    },
  },
  {
    name: "a new note is typed, saved into the drive and reopened with its text",
    async run({ page, origin, shots }) {
      await page.goto(`${origin}/?demo#/`);
      await page.locator(".side-bar").getByRole("button", { name: "Novo" }).click();
      await page.getByRole("menuitem", { name: "Nova nota" }).click();
      const editor = page.getByRole("dialog", { name: "Nota sem título.md" });
      const box = editor.getByLabel("Texto da nota");
      await box.waitFor();
      await editor.getByText("Salvo no Telegram").waitFor();
      check((await box.inputValue()) === "", "a new note opens empty");
      await box.focus();
      await page.keyboard.type("# Compras");
      await page.keyboard.press("Enter");
      await page.keyboard.press("Enter");
      await page.keyboard.type("3. pão");
      await page.keyboard.press("Enter");
      await page.keyboard.type("leite");
      await editor.getByText("Editando…").waitFor();
      const saved = page.waitForRequest((r) => r.url().endsWith("/ipc/note_save"));
      await editor.getByText("Salvo no Telegram").waitFor({ timeout: 20_000 });
      check(JSON.parse((await saved).postData()).text === "# Compras\n\n3. pão\n4. leite", "the list did not continue as typed");
      await editor.getByRole("button", { name: "Negrito (Ctrl+B)" }).waitFor();
      await page.screenshot({ path: join(shots, "note-editor.png") });
      await editor.getByRole("button", { name: "Voltar" }).click();
      await editor.waitFor({ state: "detached" });

      // Opened again, the Markdown note shows rendered; Editar goes back to the text.
      await listLayout(page);
      await row(page, "Nota sem título.md").dblclick();
      await editor.getByRole("heading", { name: "Compras" }).waitFor();
      await editor.getByRole("button", { name: "Editar" }).click();
      check((await editor.getByLabel("Texto da nota").inputValue()) === "# Compras\n\n3. pão\n4. leite", "the reopened note lost its text");
      await page.keyboard.press("Escape");
      await editor.waitFor({ state: "detached" });
    },
  },
  {
    // Last: it stops the core.
    name: "tells when the core has stopped",
    async run({ page, stopCore }) {
      await page.locator(".sync").getByText("Tudo sincronizado").waitFor();
      await stopCore();
      await page.getByRole("alert").getByText("O Pelagon parou.", { exact: false }).waitFor();
      await page.locator(".sync").getByText("O Pelagon parou").waitFor();
      check(!(await page.getByText("Tudo sincronizado").count()), "a page without its core says all is synced");
    },
  },
];
