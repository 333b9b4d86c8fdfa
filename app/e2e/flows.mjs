// The flows the browser walks, in order; each starts where the last ended.
import { join } from "node:path";

function check(cond, message) {
  if (!cond) throw new Error(message);
}

async function waitHash(page, hash) {
  await page.waitForFunction((h) => location.hash === h, hash);
}

const nav = (page, name) => page.locator(".nav").getByRole("button", { name, exact: true });
const row = (page, name) =>
  page.locator(".row:not(.head)").filter({ has: page.locator(".item-name", { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) }) });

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
      await row(page, "Contrato assinado.pdf").waitFor();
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
      await page.locator(".crumb.last", { hasText: "Documentos" }).waitFor();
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
      await row(page, "Contrato assinado.pdf").waitFor();
      await page.getByRole("button", { name: "Limpar pesquisa" }).click();
      await waitHash(page, "#/");
    },
  },
  {
    name: "selection, keyboard and menus",
    async run({ page }) {
      await page.getByRole("button", { name: "Lista" }).click();
      await row(page, "Documentos").click();
      check((await page.locator(".row.selected").count()) === 1, "click did not select one row");
      await page.keyboard.press("Control+a");
      const all = await page.locator(".row:not(.head)").count();
      check((await page.locator(".row.selected").count()) === all, "Ctrl+A did not select every row");
      await page.keyboard.press("Escape");
      check((await page.locator(".row.selected").count()) === 0, "Escape did not clear the selection");
      await row(page, "Contrato assinado.pdf").click({ button: "right" });
      const menu = page.getByRole("menu");
      await menu.getByRole("menuitem", { name: "Renomear" }).waitFor();
      await menu.getByRole("menuitem", { name: "Mover para a lixeira" }).waitFor();
      await page.keyboard.press("Escape");
      check(!(await page.getByRole("menu").count()), "Escape did not close the menu");
      await page.keyboard.press("/");
      check(await page.getByPlaceholder("Pesquisar no Drive").evaluate((el) => el === document.activeElement), "/ did not focus search");
      await page.getByPlaceholder("Pesquisar no Drive").press("Escape");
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
    name: "narrow layout",
    async run({ page, origin, shots }) {
      await page.setViewportSize({ width: 390, height: 800 });
      await page.goto(`${origin}/?demo#/`);
      await page.locator(".bottom-nav").waitFor();
      await page.locator(".row:not(.head)", { hasText: "Documentos" }).waitFor();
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
];
