// The product's web site: its pages the program links to (opened in the
// browser; the desktop program lets only allowed addresses out).
export const SITE = "https://pelagon.app";

export const sitePages = {
  terms: `${SITE}/termos.html`,
  privacy: `${SITE}/privacidade.html`,
  downloads: `${SITE}/`,
};

// Where a user creates an API key of their own for the sign-in form.
export const TELEGRAM_API_KEYS = "https://my.telegram.org/apps";
