// The rendered view of a Markdown note, made by markdown-it in its safe
// mode: raw HTML in the note is shown as text, never run; only http and
// https addresses become links (they open outside the app); images are not
// loaded (an image is shown as a link to it, followed only when clicked);
// task items ("- [ ]", "- [x]") get a check box that names its source line.
import MarkdownIt from "markdown-it";
import type { Token } from "markdown-it/index.js";

const md = new MarkdownIt({ html: false, linkify: true, breaks: true, typographer: false });
md.linkify.set({ fuzzyLink: false, fuzzyEmail: false, fuzzyIP: false });
md.validateLink = (url: string) => /^https?:\/\//i.test(url.trim());
// "![text](address)" reads as "!" and a link: nothing is fetched unasked.
md.disable("image");

const TASK = /^\[([ xX])\]\s+/;

md.core.ruler.after("inline", "task_boxes", (state) => {
  const tokens = state.tokens;
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i];
    if (inline.type !== "inline" || tokens[i - 1].type !== "paragraph_open" || tokens[i - 2].type !== "list_item_open") continue;
    const first = inline.children?.[0];
    if (!first || first.type !== "text") continue;
    const m = TASK.exec(first.content);
    if (!m) continue;
    first.content = first.content.slice(m[0].length);
    const box = new state.Token("task_box", "input", 0);
    box.meta = { checked: m[1] !== " ", line: tokens[i - 2].map?.[0] ?? 0 };
    inline.children!.unshift(box);
    tokens[i - 2].attrJoin("class", "task-item");
  }
});

md.renderer.rules.task_box = (tokens: Token[], idx: number) => {
  const { checked, line } = tokens[idx].meta as { checked: boolean; line: number };
  return `<input type="checkbox" class="task-box" data-line="${Number(line)}"${checked ? " checked" : ""}> `;
};

const defaultLinkOpen = md.renderer.rules.link_open ?? ((tokens, idx, options, _env, self) => self.renderToken(tokens, idx, options));
md.renderer.rules.link_open = (tokens, idx, options, env, self) => {
  tokens[idx].attrSet("target", "_blank");
  tokens[idx].attrSet("rel", "noopener noreferrer");
  return defaultLinkOpen(tokens, idx, options, env, self);
};

export function renderMarkdown(text: string): string {
  return md.render(text.replace(/\r\n?/g, "\n"));
}
