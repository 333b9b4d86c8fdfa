import { describe, expect, it } from "vitest";
import { renderMarkdown } from "./markdown";

describe("the rendered view", () => {
  it("renders headings, lists, quotes, code and rules", () => {
    const html = renderMarkdown("# Título\n\n- um\n- dois\n\n> citação\n\n```\n<b>x</b>\n```\n\n---\n");
    expect(html).toContain("<h1>Título</h1>");
    expect(html).toContain("<li>um</li>");
    expect(html).toContain("<blockquote>");
    expect(html).toContain("&lt;b&gt;x&lt;/b&gt;");
    expect(html).toContain("<hr>");
  });

  it.each([
    ["snake_case_name", "<p>snake_case_name</p>"],
    ["*a*b", "<p><em>a</em>b</p>"],
    ["~~riscado~~", "<p><s>riscado</s></p>"],
    ["linha um\nlinha dois", "<p>linha um<br>\nlinha dois</p>"],
  ])("inline %j", (text, html) => {
    expect(renderMarkdown(text).trim()).toBe(html);
  });

  it("makes links only of http and https addresses, opening outside", () => {
    const html = renderMarkdown("[site](https://exemplo.com) e https://a.b/c e [mail](mailto:a@b.c) e [x](javascript:alert(1)) e www.sem.com");
    expect(html).toContain('<a href="https://exemplo.com" target="_blank" rel="noopener noreferrer">site</a>');
    expect(html).toContain('<a href="https://a.b/c" target="_blank" rel="noopener noreferrer">https://a.b/c</a>');
    expect(html).not.toContain('href="mailto');
    expect(html).toContain("[mail](mailto:a@b.c)");
    expect(html).not.toContain('href="javascript');
    expect(html).not.toContain('href="http://www');
  });

  it("shows HTML in the note as text and loads no image", () => {
    const html = renderMarkdown('<script>alert(1)</script>\n\n<img src="https://x/y.png" onerror="alert(1)">\n\n![foto](https://rastreio.example/p.png)');
    expect(html).not.toMatch(/<script|<img|onerror="/);
    expect(html).toContain("&lt;script&gt;");
    expect(html).toContain('<a href="https://rastreio.example/p.png"');
  });

  it("gives task items a check box that names the source line", () => {
    const html = renderMarkdown("Compras\n\n- [ ] pão\n- [x] leite\n- [X] café\n- nada");
    expect(html).toContain('<input type="checkbox" class="task-box" data-line="2"> pão');
    expect(html).toContain('<input type="checkbox" class="task-box" data-line="3" checked> leite');
    expect(html).toContain('data-line="4" checked> café');
    expect(html).toContain("<li>nada</li>");
  });
});
