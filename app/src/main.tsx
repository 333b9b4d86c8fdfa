import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { startWake } from "./bridge/wake";
import { chooseLanguage, locale, selectLanguage } from "./i18n/i18n";
import { getPref } from "./settings/settings";
import { App } from "./shell/App";
import { startNotices } from "./shell/notices";
import "./styles.css";

// The language is chosen once, before anything renders: switching it later
// stores the choice and reloads the page.
async function start() {
  const stored = await getPref("lang");
  selectLanguage(chooseLanguage(stored, navigator.language));
  document.documentElement.lang = locale();
  startWake();
  startNotices();
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

void start();
