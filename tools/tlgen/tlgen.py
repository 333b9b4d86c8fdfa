#!/usr/bin/env python3
"""Generates the C++ TL types from .tl schema files.

Usage: tlgen.py --out DIR [--parts N] [--test-parts M] schema.tl...

Writes DIR/types.h (every constructor, abstract type and function as a
struct, with declarations only), DIR/types_<i>.cc (their methods, factories
and boxed readers, spread over N files so a small machine builds them in
parallel), DIR/read.cc (the sorted id table and the readers that dispatch
through it: per abstract type, any object, any function, names) and
DIR/roundtrip_<j>.cc (a round-trip test of every constructor and function,
filled with sample values).

The generated code is shaped to compile fast: nothing in types.h that every
includer would instantiate (function answers are read out of line), no big
switches, and no per-type std::make_shared in the generated files.

Constructors the MTProto layer frames by hand (rpc_result, msg_container,
msg_copy, gzip_packed), Bool/true/vector and id-less constructors (such as
the container's bare `message`) are not generated.
"""
import argparse
import os
import re
import sys
import zlib

HAND_FRAMED = {"rpc_result", "msg_container", "msg_copy", "gzip_packed",
               "boolFalse", "boolTrue", "true", "vector"}
BUILTIN = {"int", "long", "double", "string", "bytes", "int128", "int256", "Bool", "true", "#"}

CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char8_t char16_t char32_t class compl concept const consteval constexpr constinit const_cast
continue co_await co_return co_yield decltype default delete do double dynamic_cast else enum
explicit export extern false float for friend goto if inline int long mutable namespace new
noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast requires return short signed sizeof static static_assert static_cast struct
switch template this thread_local throw true try typedef typeid typename union unsigned using
virtual void volatile wchar_t while xor xor_eq NULL errno assert""".split())
# Member names the generated structs use themselves.
RESERVED_MEMBERS = {"tlw", "tlr", "ID", "NAME", "tlId", "tlName", "write", "writeBare", "readBare", "serialize",
                    "ReturnType", "readResult"}

NS = "::vantor::tl::"

# Shared by the generated sources, not part of types.h.
PRIVATE_DECLS = """// Reads a boxed constructor that must be `expected` (gzip_packed unpacked
// first), made by `make`; throws `error` for any other id.
std::shared_ptr<Object> readExactBoxed(Reader& r, uint32_t expected, const char* error,
                                       std::shared_ptr<Object> (*make)());
// Owns `o` through a control block shared by every type.
inline std::shared_ptr<Object> adopt(Object* o) { return std::shared_ptr<Object>(o); }
// One factory per constructor and function: a default-constructed value.
"""


class Param:
    def __init__(self, name, ty):
        self.name = name
        self.flag_field = None
        self.flag_bit = None
        m = re.match(r"^(flags\d*)\.(\d+)\?(.+)$", ty)
        if m:
            self.flag_field, self.flag_bit, ty = m.group(1), int(m.group(2)), m.group(3)
        self.type = ty
        self.ident = None


class Combinator:
    def __init__(self, name, cid, params, result, is_function, generic):
        self.name = name
        self.id = cid
        self.params = params
        self.result = result
        self.is_function = is_function
        self.generic = generic
        self.ident = ident_of(name)


def ident_of(name):
    return name.replace(".", "_")


def parse_schema(paths):
    combs = []
    for path in paths:
        functions = False
        with open(path, encoding="utf-8") as f:
            for raw in f:
                line = raw.split("//")[0].strip()
                if not line:
                    continue
                if line == "---functions---":
                    functions = True
                    continue
                if line == "---types---":
                    functions = False
                    continue
                m = re.match(r"^([a-zA-Z0-9_.]+)(?:#([0-9a-fA-F]+))?\s*(.*?)\s*=\s*([^;]+);$", line)
                if not m:
                    raise SystemExit(f"{path}: cannot parse: {line}")
                name, cid, rest, result = m.groups()
                if cid is None or name in HAND_FRAMED:
                    continue
                generic = False
                params = []
                for tok in rest.split():
                    if tok.startswith("{"):
                        generic = True
                        continue
                    if ":" not in tok:
                        raise SystemExit(f"{path}: odd parameter {tok} in {line}")
                    pname, ptype = tok.split(":", 1)
                    params.append(Param(pname, ptype))
                combs.append(Combinator(name, int(cid, 16), params, result.strip(), functions, generic))
    return combs


class Gen:
    def __init__(self, combs):
        self.combs = combs
        self.ctors = [c for c in combs if not c.is_function]
        self.funcs = [c for c in combs if c.is_function]
        self.types = {}  # abstract type name -> [ctors]
        for c in self.ctors:
            self.types.setdefault(c.result, []).append(c)
        self.ctor_by_name = {c.name: c for c in self.ctors}
        self.check_names()
        for c in self.combs:
            taken = set()
            for p in c.params:
                ident = p.name
                if ident in CPP_KEYWORDS or ident in RESERVED_MEMBERS or ident == c.ident or ident in taken:
                    ident += "_"
                p.ident = ident
                taken.add(ident)

    def check_names(self):
        seen = {}
        for c in self.ctors:
            if c.ident in seen:
                raise SystemExit(f"duplicate C++ name {c.ident}")
            seen[c.ident] = c.name
        for t in self.types:
            if ident_of(t) in seen:
                raise SystemExit(f"type {t} clashes with constructor {seen[ident_of(t)]}")
            seen[ident_of(t)] = t
        fseen = set()
        for f in self.funcs:
            if f.ident in fseen:
                raise SystemExit(f"duplicate function {f.ident}")
            fseen.add(f.ident)
        ids = {}
        for c in self.combs:
            if c.id in ids and ids[c.id] != c.name:
                raise SystemExit(f"id {c.id:08x} used by {ids[c.id]} and {c.name}")
            ids[c.id] = c.name

    # ---- types -------------------------------------------------------------
    def cpp_type(self, ty):
        """C++ type of a (non-flag) TL type expression."""
        if ty in ("int",):
            return "int32_t"
        if ty == "long":
            return "int64_t"
        if ty == "double":
            return "double"
        if ty in ("string", "bytes"):
            return "std::string"
        if ty == "int128":
            return NS + "Int128"
        if ty == "int256":
            return NS + "Int256"
        if ty in ("Bool", "true"):
            return "bool"
        if ty in ("Object",):
            return "std::shared_ptr<" + NS + "Object>"
        if ty == "!X":
            return "std::shared_ptr<" + NS + "Function>"
        m = re.match(r"^[Vv]ector<(.+)>$", ty)
        if m:
            return "std::vector<" + self.cpp_type(m.group(1)) + ">"
        if ty.startswith("%"):
            ty = ty[1:]
        if ty in self.types or ty in self.ctor_by_name:
            return "std::shared_ptr<" + NS + ident_of(ty) + ">"
        raise SystemExit(f"unknown type {ty}")

    def is_object(self, ty):
        return self.cpp_type(ty).startswith("std::shared_ptr")

    def bare_ctor(self, ty):
        """For a bare use of a type (%T or a lower-case constructor name), the constructor."""
        if ty.startswith("%"):
            t = ty[1:]
            if t in self.ctor_by_name:
                return self.ctor_by_name[t]
            if len(self.types.get(t, [])) == 1:
                return self.types[t][0]
            raise SystemExit(f"bare {ty} is not a single constructor")
        if ty in self.ctor_by_name:
            return self.ctor_by_name[ty]
        return None

    def field_decl(self, p):
        t = self.cpp_type(p.type)
        if p.flag_field is not None:
            if p.type == "true":
                return f"bool {p.ident} = false;"
            if t.startswith("std::shared_ptr"):
                return f"{t} {p.ident};"
            return f"std::optional<{t}> {p.ident};"
        if t in ("int32_t", "int64_t", "double", "bool"):
            return f"{t} {p.ident} = {{}};"
        return f"{t} {p.ident};"

    # ---- code for one value --------------------------------------------------
    def write_expr(self, ty, expr):
        m = re.match(r"^vector<(.+)>$", ty)
        if m:
            inner = m.group(1)
            bare = self.bare_ctor(inner) is not None
            return f"{NS}writeBareVector<{str(bare).lower()}>(tlw, {expr});"
        bc = self.bare_ctor(ty)
        if bc is not None:
            return f"if (!{expr}) {NS}decodeError(\"required object missing\"); {expr}->writeBare(tlw);"
        return f"{NS}writeValue(tlw, {expr});"

    def read_expr(self, ty, expr):
        m = re.match(r"^vector<(.+)>$", ty)
        if m:
            inner = m.group(1)
            bare = self.bare_ctor(inner) is not None
            return f"{NS}readBareVector<{str(bare).lower()}>(tlr, {expr});"
        bc = self.bare_ctor(ty)
        if bc is not None:
            return f"{expr} = std::make_shared<{NS}{bc.ident}>(); {expr}->readBare(tlr);"
        return f"{NS}readValue(tlr, {expr});"

    def flag_fields(self, c):
        return [p for p in c.params if p.type == "#"]

    def gen_write_bare(self, c, out):
        out.append(f"void {self.qual(c)}::writeBare(Writer& tlw) const {{")
        for p in c.params:
            if p.type == "#":
                out.append(f"  uint32_t f_{p.ident} = 0;")
                for q in c.params:
                    if q.flag_field == p.name:
                        if q.type == "true":
                            cond = q.ident
                        elif self.is_object(q.type):
                            cond = f"{q.ident} != nullptr"
                        else:
                            cond = f"{q.ident}.has_value()"
                        out.append(f"  if ({cond}) f_{p.ident} |= (1u << {q.flag_bit});")
                out.append(f"  tlw.u32(f_{p.ident});")
                continue
            if p.flag_field is not None:
                if p.type == "true":
                    continue
                fi = [q for q in self.flag_fields(c) if q.name == p.flag_field][0].ident
                # Fields sharing a flag bit travel together: one set and
                # another missing cannot be written without corrupting the
                # bytes, so it is refused.
                expr = p.ident if self.is_object(p.type) else "(*" + p.ident + ")"
                out.append(f"  if (f_{fi} & (1u << {p.flag_bit})) {{ if (!{p.ident}) {NS}decodeError(\"fields sharing a flag must be set together\"); {self.write_expr(p.type, expr)} }}")
                continue
            out.append("  " + self.write_expr(p.type, p.ident))
        out.append("}")

    def gen_read_bare(self, c, out):
        out.append(f"void {self.qual(c)}::readBare(Reader& tlr) {{")
        flags = self.flag_fields(c)
        for p in c.params:
            if p.type == "#":
                if any(q.flag_field == p.name for q in c.params):
                    out.append(f"  const uint32_t f_{p.ident} = tlr.u32();")
                else:
                    out.append("  (void)tlr.u32();  // no field uses these flags")
                continue
            if p.flag_field is not None:
                fi = [q for q in flags if q.name == p.flag_field][0].ident
                cond = f"(f_{fi} & (1u << {p.flag_bit}))"
                if p.type == "true":
                    out.append(f"  {p.ident} = {cond} != 0;")
                elif self.is_object(p.type):
                    out.append(f"  if {cond} {{ {self.read_expr(p.type, p.ident)} }} else {{ {p.ident} = nullptr; }}")
                else:
                    out.append(f"  if {cond} {{ {p.ident}.emplace(); {self.read_expr(p.type, '(*' + p.ident + ')')} }} else {{ {p.ident}.reset(); }}")
                continue
            out.append("  " + self.read_expr(p.type, p.ident))
        out.append("}")

    def qual(self, c):
        return ("fn::" if c.is_function else "") + c.ident

    # ---- header ---------------------------------------------------------------
    def header(self):
        out = ["// Generated by tools/tlgen/tlgen.py from telegram/tl/*.tl. Do not edit.",
               "// How to use these types: see telegram/tl/io.h.",
               "#pragma once", "", "#include \"telegram/tl/io.h\"", "",
               "namespace vantor::tl {", ""]
        for t in sorted(self.types):
            out.append(f"struct {ident_of(t)};")
        for c in self.ctors:
            out.append(f"struct {c.ident};")
        out.append("")
        for t in sorted(self.types):
            ti = ident_of(t)
            out.append(f"// {t}: " + ", ".join(c.name for c in self.types[t]))
            out.append(f"struct {ti} : Object {{ static void readBoxed(Reader& r, std::shared_ptr<{ti}>& v); }};")
        out.append("")
        for c in self.ctors:
            out.append(self.struct(c, ident_of(c.result), "final"))
        out.append("namespace fn {")
        for f in self.funcs:
            out.append(self.struct(f, "Function", "final"))
        out.append("}  // namespace fn")
        out.append("")
        out.append("}  // namespace vantor::tl")
        return "\n".join(out) + "\n"

    def return_type(self, f):
        r = f.result
        if f.generic or r == "X":
            return None
        return self.cpp_type(r)

    def struct(self, c, base, final):
        lines = [f"// {c.name}#{c.id:08x}" + (" (function)" if c.is_function else ""),
                 f"struct {c.ident} {final} : {base} {{",
                 f"  static constexpr uint32_t ID = 0x{c.id:08x}u;",
                 f"  static constexpr const char* NAME = \"{c.name}\";"]
        for p in c.params:
            if p.type == "#":
                continue
            lines.append("  " + self.field_decl(p))
        lines += ["  uint32_t tlId() const override;",
                  "  const char* tlName() const override;",
                  "  void writeBare(Writer& w) const override;",
                  "  void readBare(Reader& r) override;"]
        if not c.is_function:
            lines.append(f"  static void readBoxed(Reader& r, std::shared_ptr<{c.ident}>& v);")
        if c.is_function:
            rt = self.return_type(c)
            if rt is None:
                lines.append("  // The answer is the answer of `query`.")
            else:
                lines.append(f"  using ReturnType = {rt};")
                lines.append("  static ReturnType readResult(Reader& r);")
        lines.append("};")
        return "\n".join(lines) + "\n"

    # ---- bodies -----------------------------------------------------------------
    def factory(self, c):
        return ("makeFn_" if c.is_function else "make_") + c.ident

    def bodies(self, parts):
        """Every combinator's methods, its factory and (constructors) its boxed
        reader, spread round-robin over `parts` files.

        The factories allocate through shared_ptr<Object>, whose control block
        (deleting through the virtual destructor) is one class for all
        types: std::make_shared would instantiate a control block, with the
        type's destructor inlined into it, for each of the thousands of
        constructors, which is most of what these files cost to compile. The
        price is a second small allocation per parsed object."""
        files = [[] for _ in range(parts)]
        for i, c in enumerate(self.combs):
            out = files[i % parts]
            q = self.qual(c)
            out.append(f"uint32_t {q}::tlId() const {{ return ID; }}")
            out.append(f"const char* {q}::tlName() const {{ return NAME; }}")
            self.gen_write_bare(c, out)
            self.gen_read_bare(c, out)
            out.append(f"std::shared_ptr<Object> detail::{self.factory(c)}() {{ return adopt(new {q}); }}")
            if c.is_function:
                if self.return_type(c) is not None:
                    out.append(f"{q}::ReturnType {q}::readResult(Reader& r) {{")
                    out.append("  ReturnType v{};")
                    out.append("  Codec<ReturnType>::read(r, v);")
                    out.append("  return v;")
                    out.append("}")
            else:
                out.append(f"void {q}::readBoxed(Reader& r, std::shared_ptr<{q}>& v) {{")
                out.append(f"  v = std::static_pointer_cast<{q}>(detail::readExactBoxed(r, ID, "
                           f"\"unexpected constructor for {c.name}\", &detail::{self.factory(c)}));")
                out.append("}")
        res = []
        for k, out in enumerate(files):
            decls = [f"std::shared_ptr<Object> {self.factory(c)}();"
                     for i, c in enumerate(self.combs) if i % parts == k]
            res.append("// Generated by tools/tlgen/tlgen.py. Do not edit.\n#include \"telegram/tl/types.h\"\n\n"
                       "namespace vantor::tl {\n\n"
                       "namespace detail {\n" + PRIVATE_DECLS + "\n".join(decls) + "\n}  // namespace detail\n\n"
                       + "\n".join(out) + "\n\n}  // namespace vantor::tl\n")
        return res

    def readers(self):
        """The id table (sorted, searched by bisection) and the readers that
        dispatch through it: boxed readers of the abstract types, of any
        object and of any function, and constructorName. A lookup in a table
        rather than a switch per type: the switches, with every constructor's
        make_shared inlined into them, were the bulk of the compile time."""
        type_index = {t: k for k, t in enumerate(sorted(self.types))}
        assert len(type_index) < 0xfffe
        out = ["// Generated by tools/tlgen/tlgen.py. Do not edit.",
               "#include <algorithm>", "",
               "#include \"telegram/tl/types.h\"", "",
               "namespace vantor::tl {", "",
               "namespace detail {",
               PRIVATE_DECLS.rstrip("\n")]
        for c in self.combs:
            out.append(f"std::shared_ptr<Object> {self.factory(c)}();")
        out += ["}  // namespace detail", "",
                "namespace {", "",
                "// Values of Entry::type beyond the abstract types' indexes.",
                "constexpr uint16_t kFunctionType = 0xffff;",
                "constexpr uint16_t kAnyConstructor = 0xfffe;", "",
                "struct Entry {",
                "  uint32_t id;",
                "  uint16_t type;  // index of the constructor's abstract type, or kFunctionType",
                "  const char* name;",
                "  std::shared_ptr<Object> (*make)();",
                "};", "",
                "constexpr Entry kEntries[] = {"]
        for c in sorted(self.combs, key=lambda c: c.id):
            ty = "kFunctionType" if c.is_function else str(type_index[c.result])
            out.append(f"    {{0x{c.id:08x}u, {ty}, \"{c.name}\", &detail::{self.factory(c)}}},")
        out += ["};",
                "static_assert(std::is_sorted(std::begin(kEntries), std::end(kEntries),",
                "                             [](const Entry& a, const Entry& b) { return a.id < b.id; }));", "",
                "const Entry* findEntry(uint32_t id) {",
                "  const Entry* e = std::lower_bound(std::begin(kEntries), std::end(kEntries), id,",
                "                                    [](const Entry& x, uint32_t v) { return x.id < v; });",
                "  return e != std::end(kEntries) && e->id == id ? e : nullptr;",
                "}", "",
                "bool accepts(const Entry& e, uint16_t type) {",
                "  if (type == kAnyConstructor) return e.type != kFunctionType;",
                "  return e.type == type;",
                "}", "",
                "// A boxed value whose constructor must belong to `type`; gzip_packed is",
                "// unpacked first. `error` names what was expected.",
                "std::shared_ptr<Object> readTableBoxed(Reader& r, uint16_t type, const char* error) {",
                "  const uint32_t id = r.u32();",
                "  if (id == kGzipPackedId) {",
                "    std::string inner = r.gunzipBody();",
                "    Reader ir(inner, r.depth() + 1);",
                "    return readTableBoxed(ir, type, error);",
                "  }",
                "  Reader::Nest nest(r);",
                "  const Entry* e = findEntry(id);",
                "  if (!e || !accepts(*e, type)) decodeError(error);",
                "  std::shared_ptr<Object> o = e->make();",
                "  o->readBare(r);",
                "  return o;",
                "}", "",
                "}  // namespace", "",
                "std::shared_ptr<Object> detail::readExactBoxed(Reader& r, uint32_t expected, const char* error,",
                "                                               std::shared_ptr<Object> (*make)()) {",
                "  const uint32_t id = r.u32();",
                "  if (id == kGzipPackedId) {",
                "    std::string inner = r.gunzipBody();",
                "    Reader ir(inner, r.depth() + 1);",
                "    return readExactBoxed(ir, expected, error, make);",
                "  }",
                "  if (id != expected) decodeError(error);",
                "  Reader::Nest nest(r);",
                "  std::shared_ptr<Object> o = make();",
                "  o->readBare(r);",
                "  return o;",
                "}", ""]
        for t in sorted(self.types):
            ti = ident_of(t)
            out.append(f"void {ti}::readBoxed(Reader& r, std::shared_ptr<{ti}>& v) {{")
            out.append(f"  v = std::static_pointer_cast<{ti}>(readTableBoxed(r, {type_index[t]}, \"unexpected constructor for {t}\"));")
            out.append("}")
        out += ["void Object::readBoxed(Reader& r, std::shared_ptr<Object>& v) {",
                "  v = readTableBoxed(r, kAnyConstructor, \"unknown object constructor\");",
                "}",
                "void Function::readBoxed(Reader& r, std::shared_ptr<Function>& v) {",
                "  v = std::static_pointer_cast<Function>(readTableBoxed(r, kFunctionType, \"unknown function constructor\"));",
                "}",
                "const char* constructorName(uint32_t id) {",
                "  const Entry* e = findEntry(id);",
                "  return e ? e->name : nullptr;",
                "}", "",
                "}  // namespace vantor::tl"]
        return "\n".join(out) + "\n"

    # ---- round-trip test -------------------------------------------------------------
    def depths(self):
        """Minimal nesting depth needed to build each type / constructor."""
        INF = 10 ** 6
        tdepth = {t: INF for t in self.types}
        cdepth = {c.name: INF for c in self.combs}

        def need(ty):
            m = re.match(r"^[Vv]ector<(.+)>$", ty)
            if m:
                return 0  # an empty vector needs nothing
            if ty.startswith("%"):
                ty = ty[1:]
            if ty in BUILTIN:
                return 0
            if ty == "Object":
                return 1
            if ty == "!X":
                return 1
            if ty in self.ctor_by_name:
                return cdepth[ty]
            return tdepth[ty]

        changed = True
        while changed:
            changed = False
            for c in self.combs:
                d = 1 + max([0] + [need(p.type) for p in c.params if p.flag_field is None])
                if d < cdepth[c.name]:
                    cdepth[c.name] = d
                    changed = True
            for t, cs in self.types.items():
                d = min(cdepth[c.name] for c in cs)
                if d < tdepth[t]:
                    tdepth[t] = d
                    changed = True
        return tdepth, cdepth

    def fill_value(self, ty, f, depth):
        """C++ expression producing a sample of `ty`."""
        m = re.match(r"^[Vv]ector<(.+)>$", ty)
        if m:
            inner = m.group(1)
            et = self.cpp_type(inner)
            return (f"[&] {{ {self.cpp_type(ty)} v; if ({depth} > 0) for (int i = 0; i < 2; ++i) "
                    f"v.push_back({self.fill_value(inner, f, depth)}); return v; }}()")
        base = ty[1:] if ty.startswith("%") else ty
        if base == "int":
            return f"{f}.i32()"
        if base == "long":
            return f"{f}.i64()"
        if base == "double":
            return f"{f}.f64()"
        if base in ("string", "bytes"):
            return f"{f}.str()"
        if base == "int128":
            return f"{f}.int128()"
        if base == "int256":
            return f"{f}.int256()"
        if base in ("Bool", "true"):
            return f"{f}.boolean()"
        if base == "Object":
            return f"std::shared_ptr<{NS}Object>(std::make_shared<{NS}null>())"
        if base == "!X":
            return f"std::shared_ptr<{NS}Function>(std::make_shared<{NS}fn::help_getConfig>())"
        if base in self.ctor_by_name:
            return f"std::static_pointer_cast<{NS}{ident_of(base)}>(fill_{ident_of(base)}({f}, {depth} - 1))"
        return f"fillType_{ident_of(base)}({f}, {depth} - 1)"

    def roundtrip(self, parts):
        """The sample builders. Each builder returns its value as
        shared_ptr<Object> and every cast is per abstract type, not per
        constructor: conversions and control blocks per constructor would
        make these files nearly as costly to compile as the types."""
        tdepth, cdepth = self.depths()
        decls = []
        for t in sorted(self.types):
            decls.append(f"std::shared_ptr<{NS}{ident_of(t)}> fillType_{ident_of(t)}(Filler& f, int depth);")
        for c in self.combs:
            decls.append(f"std::shared_ptr<Object> {self.filler(c)}(Filler& f, int depth);")
        header = ("// Generated by tools/tlgen/tlgen.py. Do not edit.\n#pragma once\n"
                  "#include \"telegram/tl/types.h\"\n#include \"telegram/tl/roundtrip_filler.h\"\n\n"
                  "namespace vantor::tl::testing {\n\n"
                  "// Builders of a sample of each abstract type, constructor (fill_) and\n"
                  "// function (fillFn_), nested at most `depth` levels.\n"
                  + "\n".join(decls) + "\n\n"
                  "// Every constructor and function: name and a builder.\n"
                  "struct Sample { const char* name; bool function; std::shared_ptr<Object> (*build)(Filler&, int); };\n"
                  "extern const Sample kSamples[];\nextern const size_t kSampleCount;\n"
                  "}  // namespace vantor::tl::testing\n")
        files = [[] for _ in range(parts)]
        i = 0
        for t in sorted(self.types):
            cs = self.types[t]
            out = files[i % parts]
            i += 1
            out.append(f"std::shared_ptr<{NS}{ident_of(t)}> fillType_{ident_of(t)}(Filler& f, int depth) {{")
            out.append("  static const std::pair<int, std::shared_ptr<Object> (*)(Filler&, int)> kChoices[] = {")
            for c in cs:
                out.append(f"    {{{cdepth[c.name]}, &{self.filler(c)}}},")
            out.append("  };")
            out.append(f"  return std::static_pointer_cast<{NS}{ident_of(t)}>(f.pick(kChoices, depth));")
            out.append("}")
        for c in self.combs:
            out = files[i % parts]
            i += 1
            q = self.qual(c)
            out.append(f"std::shared_ptr<Object> {self.filler(c)}(Filler& f, int depth) {{")
            out.append(f"  auto* o = new {NS}{q};")
            out.append("  std::shared_ptr<Object> owner(static_cast<Object*>(o));  // the control block all types share")
            for p in c.params:
                if p.type == "#":
                    continue
                val = self.fill_value(p.type, "f", "depth")
                if p.flag_field is not None:
                    group = [q for q in c.params if q.flag_field == p.flag_field and q.flag_bit == p.flag_bit]
                    has_object = any(self.is_object(q.type) for q in group)
                    deep = " && depth > 0" if has_object else ""
                    if p.type == "true":
                        out.append(f"  o->{p.ident} = f.full(){deep};")
                    else:
                        out.append(f"  if (f.full(){deep}) o->{p.ident} = {val};")
                else:
                    out.append(f"  o->{p.ident} = {val};")
            out.append("  return owner;")
            out.append("}")
        samples = ["const Sample kSamples[] = {"]
        for c in self.combs:
            samples.append(f"  {{\"{c.name}\", {str(c.is_function).lower()}, &{self.filler(c)}}},")
        samples.append("};")
        samples.append("const size_t kSampleCount = sizeof(kSamples) / sizeof(kSamples[0]);")
        files[0].extend(samples)
        res = []
        for out in files:
            res.append("// Generated by tools/tlgen/tlgen.py. Do not edit.\n#include \"roundtrip_samples.h\"\n\n"
                       "namespace vantor::tl::testing {\n\n" + "\n".join(out) + "\n\n}  // namespace vantor::tl::testing\n")
        return header, res

    def filler(self, c):
        return ("fillFn_" if c.is_function else "fill_") + c.ident


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--test-out")
    ap.add_argument("--parts", type=int, default=6)
    ap.add_argument("--test-parts", type=int, default=4)
    ap.add_argument("schemas", nargs="+")
    a = ap.parse_args()
    g = Gen(parse_schema(a.schemas))
    os.makedirs(a.out, exist_ok=True)
    write_if_changed(os.path.join(a.out, "types.h"), g.header())
    for i, text in enumerate(g.bodies(a.parts)):
        write_if_changed(os.path.join(a.out, f"types_{i}.cc"), text)
    write_if_changed(os.path.join(a.out, "read.cc"), g.readers())
    if a.test_out:
        os.makedirs(a.test_out, exist_ok=True)
        header, files = g.roundtrip(a.test_parts)
        write_if_changed(os.path.join(a.test_out, "roundtrip_samples.h"), header)
        for i, text in enumerate(files):
            write_if_changed(os.path.join(a.test_out, f"roundtrip_{i}.cc"), text)


if __name__ == "__main__":
    main()
