#!/usr/bin/env python3
"""Fails when a lambda that captures by value is written inside a co_await
expression in the C++ sources.

g++ 12 destroys such a closure twice, which frees whatever it captured
twice (strings, shared pointers, vectors). Naming the lambda first and
passing it with std::move is safe. Captures by reference or of `this` are
allowed: nothing there has a destructor.

    coroutine_rule_test.py ROOT      check the tree at ROOT
    coroutine_rule_test.py --self    check the checker on built-in cases
"""
import pathlib
import re
import sys

LAYERS = ("base", "formats", "telegram", "tgemu", "engine", "photos", "media", "private", "demo", "services", "bridge",
          "host", "cli", "tests", "bench", "tools")
LAMBDA = re.compile(r"\[([^\[\]]*)\]\s*(\(|\{|mutable\b|->)")
# By-reference captures and `this`: nothing in them has a destructor.
HARMLESS_CAPTURE = re.compile(r"^\s*(&\s*\w*|this)\s*$")
COMMENTS = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRINGS = re.compile(r'"(?:\\.|[^"\\\n])*"')


def blank(match):
    # Keeps line numbers: comments and strings become spaces of the same shape.
    return re.sub(r"[^\n]", " ", match.group(0))


def awaited_expressions(code):
    """Yields (offset, text) of every expression after a co_await, up to the
    end of its statement, a comma between arguments, or the bracket that
    encloses it."""
    for m in re.finditer(r"\bco_await\b", code):
        depth, j = 0, m.end()
        while j < len(code):
            c = code[j]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                depth -= 1
                if depth < 0:
                    break
            elif c in ";," and depth == 0:
                break
            j += 1
        yield m.start(), code[m.end():j]


def findings(source):
    code = STRINGS.sub(blank, COMMENTS.sub(blank, source))
    out = []
    for start, expr in awaited_expressions(code):
        for lam in LAMBDA.finditer(expr):
            captures = lam.group(1)
            if captures.strip() and not all(HARMLESS_CAPTURE.match(c) for c in captures.split(",")):
                out.append((code.count("\n", 0, start) + 1, lam.group(1).strip()))
    return out


def self_check():
    cases = [
        ("co_await runOn(pool, [name] { return name.size(); });", 1),
        ("co_await runOn(pool, [s = std::move(s)]() mutable { return s; });", 1),
        ("co_await f(a,\n   [x]() -> Task<void> { co_return; });", 1),
        ("auto work = [name] { return name; };\nco_await runOn(pool, std::move(work));", 0),
        ("co_await runOn(pool, [&] { return 1; });", 0),
        ("co_await g([this] { return 2; });", 0),
        ("co_await g([&s, this, &t] { return 2; });", 0),
        ("co_await g([&s, name] { return 2; });", 1),
        ("Reader r(co_await this_coro::executor, [name] { return name; });", 0),
        ("co_await g([] { return 2; });", 0),
        ("co_await h(values[i]);", 0),
        ("// co_await runOn(pool, [name] { });\nint x;", 0),
        ('co_await send("[a] {b}");', 0),
    ]
    bad = [(src, want, len(findings(src))) for src, want in cases if len(findings(src)) != want]
    for src, want, got in bad:
        print(f"checker case wrong (want {want}, got {got}): {src!r}")
    return not bad


def main():
    if sys.argv[1:] == ["--self"]:
        return 0 if self_check() else 1
    root = pathlib.Path(sys.argv[1])
    problems = []
    for layer in LAYERS:
        for path in sorted((root / layer).rglob("*")):
            if path.suffix in (".cc", ".h") and "node_modules" not in path.parts:
                for line, caps in findings(path.read_text(errors="replace")):
                    problems.append(f"{path.relative_to(root)}:{line}: lambda capturing [{caps}] inside co_await")
    for p in problems:
        print(p)
    if problems:
        print("name the lambda first, then co_await with std::move(it): g++ 12 destroys it twice otherwise")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
