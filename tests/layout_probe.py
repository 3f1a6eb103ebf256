#!/usr/bin/env python3
"""tests/layout_probe.py - writes the layout probe: a source that makes the compiler spell out where it puts every class's parts and fields.

usage: layout_probe.py CLASSES_ROOT OUTPUT [MAIN]

The classes are those of CLASSES_ROOT/model/*.h as clang's syntax tree gives
them (clang++ -Xclang -ast-dump=json): each class, its bases (virtual or not)
and its fields, read from the sources, not from the program's facts, so that
the probe stays a witness of script/facts.py. The probe built by a build's
compiler holds one string a fact, "@@LAYOUT KEY=DIGITS;", read back by
tests/layout_facts.sh:
  pointer                   sizeof(void*)
  size:C                    sizeof(C)
  part:C>B>...              where that part lies in a whole C
  field:C>B>....name        where that part's field lies in a whole C
  vptr:C>B>...              where a part begins whose class is polymorphic and
                            has no virtual base: a table pointer lies there
  unreached:C>B>...         0: a part that the probe cannot reach, a virtual
                            base that C also holds as a non-virtual one (the
                            conversion is ambiguous), and so nothing within it
With MAIN, the program's main (tests/main_shows.py reads what it does), also:
  created:N                 the size of main's N-th creation (new), from 1
  printed-whole:W, printed-part:P
                            0: main prints a pointer to a P and one to a W,
                            the first converted from the second
  printed-apart             how far that P part lies from the whole W
  printed-field:F           where that P part's field F lies in the whole W
A part is a path of bases from C; a virtual base is one part, on the first path
that reaches it, depth first, bases left to right. The compiler computes each
value from a real object of static storage: a part's address by its own
conversion of the whole object's address (straight to a virtual base, where a
table would otherwise be read), a field's by its address in that part. A class
that has no object of its own (abstract, or with no default constructor) gets
its size, and, where it has no virtual base, its parts and fields as it lies in
the first class that holds it. Where clang cannot read the classes, the probe
holds the reason instead (a line "@@LAYOUT-NONE REASON"), so that the build goes on
and each test that reads the facts says it in one line; it is said here too.
"""
import json
import os
import subprocess
import sys

DIGITS = 6


class Unreadable(Exception):
    pass


def syntax_tree(root, headers):
    # Each header by its whole path: a quoted name would be looked for in the
    # current folder first, which may hold a model/ of other classes.
    unit = "".join('#include "%s"\n' % os.path.join(os.path.abspath(root), "model", name) for name in headers)
    try:
        run = subprocess.run(["clang++", "-std=c++20", "-I", root, "-x", "c++", "-fsyntax-only",
                              "-Xclang", "-ast-dump=json", "-"], input=unit, capture_output=True, text=True)
    except OSError as error:
        raise Unreadable("layout_probe: clang++ cannot be run (script/packages' clang part): %s" % error) from error
    if run.returncode != 0:
        first = next((line for line in run.stderr.splitlines() if "error" in line), run.stderr.strip())
        raise Unreadable("layout_probe: clang cannot read the classes of %s/model: %s" % (root, first))
    return json.loads(run.stdout)


def read_classes(root):
    """Each class of model/ in the order of its definition: name -> {"bases":
    [(name, virtual)], "fields": [name], "object": whether one can be made}."""
    model = os.path.realpath(os.path.join(root, "model"))
    headers = sorted(name for name in os.listdir(model) if name.endswith(".h"))
    tree = syntax_tree(root, headers)
    classes = {}
    # The tree names a node's file only where it differs from the one named last.
    last_file = [""]

    def note_file(location):
        if isinstance(location, dict):
            if "file" in location:
                last_file[0] = location["file"]
            for key in ("spellingLoc", "expansionLoc"):
                note_file(location.get(key))

    def visit(node, scope, named=True):
        note_file(node.get("loc"))
        for end in ("begin", "end"):
            note_file(node.get("range", {}).get(end))
        kind, name = node.get("kind"), node.get("name")
        inner_scope = scope
        if not named:
            pass
        elif kind == "NamespaceDecl" and name:
            inner_scope = scope + [name]
        elif kind == "CXXRecordDecl" and name and not node.get("isImplicit"):
            inner_scope = scope + [name]
            here = os.path.realpath(last_file[0]) if last_file[0] else ""
            if (node.get("completeDefinition") and node.get("tagUsed") in ("class", "struct")
                    and here.startswith(model + os.sep)):
                data = node.get("definitionData", {})
                fields = [m["name"] for m in node.get("inner", [])
                          if m.get("kind") == "FieldDecl" and m.get("name") and not m.get("isBitfield")
                          and not m["type"]["qualType"].rstrip().endswith("&")]
                bases = [(base_name(b["type"], scope), bool(b.get("isVirtual"))) for b in node.get("bases", [])]
                classes["::".join(inner_scope)] = {
                    "bases": bases, "fields": fields, "polymorphic": bool(data.get("isPolymorphic")),
                    "object": not data.get("isAbstract") and data.get("defaultCtor", {}).get("exists", False)}
        elif kind in ("ClassTemplateDecl", "FunctionDecl", "CXXMethodDecl", "FunctionTemplateDecl"):
            # Templates have no one layout, local classes no name outside; their
            # nodes are still read for the files they name.
            named = False
        for child in node.get("inner", []):
            visit(child, inner_scope, named)

    visit(tree, [])
    for cls, record in classes.items():
        record["bases"] = [(resolve(base, cls, classes), virtual) for base, virtual in record["bases"]]
    return classes


def base_name(kind, scope):
    text = kind.get("desugaredQualType", kind["qualType"])
    for word in ("class ", "struct "):
        text = text.removeprefix(word)
    return text


def resolve(name, cls, classes):
    """A base as written, with the namespaces around the class that names it."""
    scope = cls.split("::")[:-1]
    while True:
        candidate = "::".join(scope + [name])
        if candidate in classes or not scope:
            return candidate
        scope.pop()


def parts(classes, cls):
    """Each part of a whole cls: (path, steps), steps the (base, virtual) edges."""
    found, seen_virtual = [([cls], [])], set()

    def walk(path, steps):
        for base, virtual in classes.get(path[-1], {"bases": []})["bases"]:
            if virtual:
                if base in seen_virtual:
                    continue
                seen_virtual.add(base)
            found.append((path + [base], steps + [virtual]))
            walk(path + [base], steps + [virtual])

    walk([cls], [])
    return found


def address(whole, path, steps):
    """The part's address as an expression on the address of a whole object: from
    the last virtual base on the path, converted straight from the whole object."""
    start = max((i for i, virtual in enumerate(steps) if virtual), default=-1)
    expr = "&%s" % whole
    if start >= 0:
        expr = "static_cast<const ::%s*>(&%s)" % (path[start + 1], whole)
    for cls in path[start + 2:]:
        expr = "static_cast<const ::%s*>(%s)" % (cls, expr)
    return expr


def ambiguous(classes, path, steps):
    """Whether the virtual base that address() converts the whole to is also a
    non-virtual part of the whole, so that the conversion names no one part."""
    start = max((i for i, virtual in enumerate(steps) if virtual), default=-1)
    if start < 0:
        return False
    return any(p[-1] == path[start + 1] and not s[-1] for p, s in parts(classes, path[0]) if s)


def fact(key, value):
    digits = ", ".join("48+(%%c0/%d)%%%%10" % 10 ** k for k in range(DIGITS - 1, -1, -1))
    return ('    asm volatile("jmp 1f\\n.ascii \\"@@LAYOUT %s=\\"\\n.byte %s\\n.ascii \\";\\"\\n1:\\n" : : "n"(%s));\n'
            % (key, digits, value))


def main_facts(root, classes, objects, whole, main):
    """The facts of what main creates and prints (see the comment at the top)."""
    import main_shows  # noqa: E402 (tests/main_shows.py, beside this)
    try:
        shown = main_shows.shows(root, main)
    except main_shows.virtual_calls.Unreadable as error:
        raise Unreadable(str(error)) from error
    lines = []
    created = [line.split(" ", 1)[1] for line in shown if line.startswith("created ")]
    for number, cls in enumerate(created, 1):
        if cls in classes:
            lines.append(fact("created:%d" % number, "sizeof(::%s)" % cls))
    printed = [line.split(" ", 1)[1] for line in shown if line.startswith("printed ")]
    if len(printed) == 2 and printed[1] in objects:
        part, host = printed[0], whole[printed[1]]
        held = [(path, steps) for path, steps in parts(classes, printed[1]) if path[-1] == part]
        if held and not ambiguous(classes, *held[0]):
            lines.append(fact("printed-whole:%s" % printed[1], "0"))
            lines.append(fact("printed-part:%s" % part, "0"))
            # The conversion that main makes, from the whole to the part.
            lines.append(fact("printed-apart", "DEMO_DISTANCE(&%s, static_cast<const ::%s*>(&%s))" % (host, part, host)))
            for field in classes[part]["fields"]:
                lines.append(fact("printed-field:%s" % field, "DEMO_DISTANCE(&%s, &(%s)->%s)"
                                  % (host, address(host, *held[0]), field)))
    return lines


def probe(root, main=None):
    classes = read_classes(root)
    if not classes:
        raise Unreadable("layout_probe: no class in %s/model" % root)
    objects = [cls for cls in classes if classes[cls]["object"]]
    lines = ["// layout_probe.cpp - written by tests/layout_probe.py from the classes' syntax tree: every\n",
             "// class's size, parts and fields, as this build's compiler places them.\n"]
    headers = sorted(name for name in os.listdir(os.path.join(root, "model")) if name.endswith(".h"))
    lines += ['#include "model/%s"\n' % name for name in headers]
    lines.append("\nnamespace {\n\n")
    whole = {cls: "probe%d" % i for i, cls in enumerate(objects)}
    for cls in objects:
        lines.append("const ::%s %s{};\n" % (cls, whole[cls]))
    lines += ["\n}  // namespace\n\n",
              "// How far TO lies from FROM, in bytes, folded by the compiler at -O0 too.\n",
              "// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): it must be an expression, not a call\n",
              "#define DEMO_DISTANCE(from, to)                               \\\n",
              "    (static_cast<const char*>(static_cast<const void*>(to)) - \\\n",
              "     static_cast<const char*>(static_cast<const void*>(from)))\n\n",
              "// Nothing calls it; its external name keeps it in the object, its text jumped over.\n",
              "void demoLayoutFacts();\n",
              "void demoLayoutFacts() {\n",
              fact("pointer", "sizeof(void*)")]
    for cls, record in classes.items():
        lines.append(fact("size:%s" % cls, "sizeof(::%s)" % cls))
        if record["object"]:
            host, offset_of = whole[cls], parts(classes, cls)
            shown = [(path, path, steps) for path, steps in offset_of]
            base = "&%s" % host
        else:
            # As the class lies in the first whole object that holds it, where none of its parts is virtual.
            own = parts(classes, cls)
            if any(any(steps) for _, steps in own):
                continue
            held = [(h, path, steps) for h in objects for path, steps in parts(classes, h) if path[-1] == cls]
            if not held:
                continue
            h, at, at_steps = held[0]
            host = whole[h]
            base = address(host, at, at_steps)
            shown = [(path, at + path[1:], at_steps + steps) for path, steps in own]
        for path, real, steps in shown:
            if ambiguous(classes, real, steps):
                lines.append(fact("unreached:%s" % ">".join(path), "0"))
                continue
            part = address(host, real, steps)
            lines.append(fact("part:%s" % ">".join(path), "DEMO_DISTANCE(%s, %s)" % (base, part)))
            if classes[path[-1]]["polymorphic"] and not any(any(s) for _, s in parts(classes, path[-1])):
                lines.append(fact("vptr:%s" % ">".join(path), "DEMO_DISTANCE(%s, %s)" % (base, part)))
            for field in classes[path[-1]]["fields"]:
                lines.append(fact("field:%s.%s" % (">".join(path), field),
                                  "DEMO_DISTANCE(%s, &(%s)->%s)" % (base, part, field)))
    if main:
        lines += main_facts(root, classes, objects, whole, main)
    lines.append("}\n")
    return "".join(lines)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    try:
        text = probe(sys.argv[1], sys.argv[3] if len(sys.argv) == 4 else None)
    except Unreadable as error:
        print(error, file=sys.stderr)
        reason = str(error).replace("\\", "/").replace('"', "'")
        text = ("// layout_probe.cpp - no facts: tests/layout_probe.py could not read the classes.\n"
                "void demoLayoutFacts();\n"
                'void demoLayoutFacts() { asm volatile("jmp 1f\\n.ascii \\"@@LAYOUT-NONE %s\\\\n\\"\\n1:\\n"); }\n'
                % reason)
    # Written only when it changes, so that a build compiles it only then.
    try:
        with open(sys.argv[2], encoding="utf-8") as old:
            if old.read() == text:
                return 0
    except OSError:
        pass
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
