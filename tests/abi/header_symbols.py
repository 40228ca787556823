#!/usr/bin/env python3
"""Writes a C++ program that refers to every function and variable the given headers
declare, so that linking it against a library fails on each declaration the library does
not export.

    header_symbols.py OUT.cpp CLANG -- CFLAGS... -- HEADER...

The declarations come from clang's JSON syntax tree of one file including every header;
only those located in the given headers count. A function or variable is referred to by
its address (members through an explicit instantiation, which may name protected ones); a
virtual member by a qualified call, which does not go through the virtual table; a
constructor and a destructor by placement new and a qualified destructor call, or from a
derived class where they are protected or the class is abstract. Private members (no
program can name them), pure virtual members, deleted and implicit members, templates and
functions with internal linkage are left out. Writes the list of what it refers to, one
line each, to OUT.txt.
"""
import json
import os
import subprocess
import sys
import tempfile


class Walker:
    def __init__(self, headers):
        self.headers = {os.path.realpath(h) for h in headers}
        self.file = None  # file of the last location printed (the dump leaves it out after)
        self.items = []   # (kind, text, description)
        self.seen = set()

    # -- locations ---------------------------------------------------------------------
    def track(self, value):
        """Follows every location below value in printing order."""
        if isinstance(value, dict):
            if "offset" in value and "file" in value:
                self.file = value["file"]
            for k, v in value.items():
                if k != "includedFrom":
                    self.track(v)
        elif isinstance(value, list):
            for v in value:
                self.track(v)

    def node_file(self, node):
        for key in ("loc", "range"):
            if key in node:
                self.track(node[key])
                if key == "loc":
                    loc_file = self.file
        return loc_file if "loc" in node else self.file

    def ours(self, path):
        return path is not None and os.path.realpath(path) in self.headers

    # -- declarations ------------------------------------------------------------------
    def add(self, kind, text, what):
        if what in self.seen:
            return
        self.seen.add(what)
        self.items.append((kind, text, what))

    def walk(self, node, scope, record=None, access="public"):
        """Visits node (whose location is not yet tracked) and everything below it."""
        kind = node.get("kind", "")
        path = self.node_file(node)
        ours = self.ours(path)
        inner = node.get("inner", [])
        if kind in ("TranslationUnitDecl", "LinkageSpecDecl"):
            self.children(inner, scope)
        elif kind == "NamespaceDecl":
            name = node.get("name")
            if not name:  # an unnamed namespace has internal linkage
                self.track(inner)
            else:
                self.children(inner, scope + [name])
        elif kind == "CXXRecordDecl" and node.get("name") and node.get("completeDefinition") \
                and not node.get("isImplicit"):
            name = node["name"]
            default = "private" if node.get("tagUsed") == "class" else "public"
            info = {"name": "::".join(scope + [name]),
                    "abstract": node.get("definitionData", {}).get("isAbstract", False),
                    "hidden": record is not None and (record["hidden"] or access == "private")}
            current = default
            for child in inner:
                if child.get("kind") == "AccessSpecDecl":
                    self.node_file(child)
                    current = child.get("access", current)
                    continue
                self.walk(child, scope + [name], info, current)
        elif kind == "FunctionDecl" and record is None:
            if ours and node.get("storageClass") != "static" and not node.get("isImplicit") \
                    and not node.get("explicitlyDeleted"):
                name = "::" + "::".join(scope + [node["name"]])
                ftype = node["type"]["qualType"]
                self.add("take", f"template struct vdz_take<vdz_ptr<{ftype}>, &{name}>;",
                         f"{name} {ftype}")
            self.track(inner)
        elif kind == "VarDecl" and record is None:
            if ours and node.get("storageClass") == "extern":
                name = "::" + "::".join(scope + [node["name"]])
                self.add("var", f"template struct vdz_take<decltype(&{name}), &{name}>;", name)
            self.track(inner)
        elif record is not None and kind in ("CXXMethodDecl", "CXXConstructorDecl",
                                             "CXXDestructorDecl", "VarDecl"):
            if ours:
                self.member(node, kind, record, access)
            self.track(inner)
        else:
            # Templates, friends, types, out-of-class definitions: no declaration of a
            # symbol of their own.
            self.track(inner)

    def children(self, inner, scope):
        for child in inner:
            self.walk(child, scope)

    def member(self, node, kind, record, access):
        if node.get("isImplicit") or node.get("explicitlyDeleted") or node.get("pure"):
            return
        if access == "private" or record["hidden"]:
            return  # no program can name it
        cls = "::" + record["name"]
        name = node.get("name", "")
        params = [p["type"]["qualType"] for p in node.get("inner", [])
                  if p.get("kind") == "ParmVarDecl"]
        ftype = node.get("type", {}).get("qualType", "")
        decl = ", ".join(f"{p} a{i}" for i, p in enumerate(params))
        call = ", ".join(f"static_cast<{p}&&>(a{i})" for i, p in enumerate(params))
        n = len(self.items)
        derived = f"vdz_derived_{n}"
        what = f"{cls}::{name} {ftype}"
        if kind == "VarDecl":
            if node.get("storageClass") == "static":
                self.add("var", f"template struct vdz_take<decltype(&{cls}::{name}), "
                                f"&{cls}::{name}>;", f"{cls}::{name}")
        elif kind == "CXXConstructorDecl":
            what = f"{cls}::{name}({', '.join(params)})"
            if access == "public" and not record["abstract"]:
                args = "".join(", " + p for p in params)
                self.add("code", f"template void vdz_construct<{cls}{args}>(void*{args});", what)
            else:
                # Protected, or of an abstract class: what a derived class's constructor calls.
                self.add("code", f"struct {derived} : {cls} {{ {derived}({decl}); }};\n"
                                 f"{derived}::{derived}({decl}) : {cls}({call}) {{}}", what)
        elif kind == "CXXDestructorDecl":
            what = f"{cls}::{name}"
            if access == "public":
                self.add("code", f"template void vdz_destroy<{cls}>({cls}*);", what)
            else:
                self.add("code", f"struct {derived} : {cls} {{ static void destroy({derived}*); }};\n"
                                 f"void {derived}::destroy({derived}* p) {{ p->{cls}::~{name[1:]}(); }}",
                         what)
        elif node.get("virtual"):
            # A qualified call names the function itself; through a derived class so that
            # protected members are reachable too.
            const = "const " if ftype.endswith(" const") else ""
            sep = ", " if decl else ""
            self.add("code", f"struct {derived} : {cls} {{ static void call({const}{cls}*{sep}"
                             f"{', '.join(params)}); }};\n"
                             f"void {derived}::call({const}{cls}* o{sep}{decl}) {{\n"
                             f"  static_cast<{const}{derived}*>(o)->{cls}::{name}({call});\n}}",
                     what)
        elif node.get("storageClass") == "static":
            self.add("take", f"template struct vdz_take<vdz_ptr<{ftype}>, &{cls}::{name}>;", what)
        else:
            self.add("take", f"template struct vdz_take<vdz_mem<{ftype}, {cls}>, "
                             f"&{cls}::{name}>;", what)



PRELUDE = """// Generated: refers to every function and variable that the headers declare.
#include <new>

// With external linkage, so that the compiler keeps every instantiation and its address.
template <typename T, T P> struct vdz_take { static T value; };
template <typename T, T P> T vdz_take<T, P>::value = P;
template <typename F> using vdz_ptr = F*;
template <typename F, typename C> using vdz_mem = F C::*;
template <typename C, typename... A> void vdz_construct(void* p, A... a) {
  ::new (p) C(static_cast<A&&>(a)...);
}
template <typename C> void vdz_destroy(C* p) { p->C::~C(); }
"""


def main(argv):
    out, clang = argv[1], argv[2]
    rest = argv[3:]
    if rest[:1] != ["--"] or "--" not in rest[1:]:
        sys.exit(__doc__)
    second = rest.index("--", 1)
    cflags, headers = rest[1:second], rest[second + 1:]
    includes = "".join(f'#include "{os.path.abspath(h)}"\n' for h in headers)
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as tu:
        tu.write(includes)
    try:
        dump = subprocess.run([clang, "-x", "c++", "-std=c++17", "-fsyntax-only", "-Xclang",
                               "-ast-dump=json", *cflags, tu.name],
                              check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(tu.name)
    walker = Walker(headers)
    walker.walk(json.loads(dump), [])
    with open(out, "w") as f:
        f.write(PRELUDE.replace("#include <new>", "#include <new>\n\n" + includes.rstrip()))
        for _, text, _ in walker.items:
            f.write(text + "\n")
        f.write("\nint main() { return 0; }\n")
    with open(os.path.splitext(out)[0] + ".txt", "w") as f:
        for _, _, what in walker.items:
            f.write(what + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
