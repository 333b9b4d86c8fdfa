// Opens the one-time address in headless Chromium (Debian's own browser)
// and waits until the demo drive is on the page: the sign-in through the
// address worked and the interface is served.
//   node sign_in.mjs URL SCREENSHOT
// The browser driver of the interface's own end-to-end tests (app/).
const { chromium } = await import(new URL("../../app/node_modules/playwright-core/index.mjs", import.meta.url));

const [url, shot] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
});
let status = 0;
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 }, locale: "pt-BR" });
  page.setDefaultTimeout(120_000);
  await page.goto(url);
  await page.locator(".switcher").getByRole("tab", { name: "Drive" }).waitFor();
  await page.locator(".nav").getByRole("button", { name: "Meu Drive", exact: true }).waitFor();
  const list = page.getByRole("button", { name: "Lista" });
  if (await list.isVisible()) await list.click();
  await page.getByText("Documentos", { exact: true }).first().waitFor();
  if (shot) await page.screenshot({ path: shot });
  console.log("signed in: the demo drive is listed");
} catch (e) {
  console.error(`sign-in failed: ${e.message}`);
  status = 1;
} finally {
  await browser.close();
}
process.exit(status);
