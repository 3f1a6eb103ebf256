#!/usr/bin/env python3
"""tests/virtual_calls.py - how many virtual calls a function's source makes, as clang's syntax tree says.

usage: virtual_calls.py SOURCE_DIR SOURCE [FUNCTION]

Counts the member calls in FUNCTION (main unless given) whose callee is a virtual
member function, called through a pointer or a reference: a call on a named
object of its own class, or with a qualified name (A::f), is bound. An
operator's call ((*p)(), *p == q) is a member call too.
A method is virtual when it is declared so or when a base class of its class
has a virtual method of the same name and type; a class is known by its name
with its namespaces, as its derived classes name it. Exits 1 when clang cannot
read the source.

Where DEMO_KEPT_DIR names a folder, a count is kept there under a key of what it
was read from (the source and the headers of ours that it includes, this script,
clang++ by the file it leads to, its size and time), so that the build trees,
which each have their own copy of the same classes, read it once between them
(script/facts.py's kept_in, which also prunes the folder).
"""
import json
import os
import subprocess
import sys

# The key that script/facts.py keeps its readings under; no bytecode left in script/.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "script"))
from demo import keeping  # noqa: E402 (script/demo/)


def nodes(node):
    yield node
    for child in node.get("inner", []):
        yield from nodes(child)


class Unreadable(Exception):
    pass


def clang(root, source, *options):
    try:
        return subprocess.run(["clang++", "-std=c++20", "-I", root, *options, source],
                              capture_output=True, check=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        raise Unreadable(f"virtual_calls: clang cannot read {source}: {error}") from error


def inputs(root, source):
    """The source and the headers it includes that are not the system's, as clang
    lists them for make (a space in a name escaped with a backslash)."""
    rule = clang(root, source, "-MM").replace("\\\n", " ")
    names = rule.split(":", 1)[1].replace("\\ ", "\0").split()
    return [name.replace("\0", " ") for name in names]


def kept(root, source, function):
    folder = os.environ.get("DEMO_KEPT_DIR")
    if not folder:
        return count(root, source, function)
    key = keeping.reading_key([os.path.abspath(__file__)] + inputs(root, source), ["clang++"], function)
    return keeping.kept_in(folder, "virtual-calls", key, int, lambda: count(root, source, function))


def count(root, source, function):
    tree = json.loads(clang(root, source, "-fsyntax-only", "-Xclang", "-ast-dump=json"))

    # Each class's methods (name, type, declared virtual) and its bases' names,
    # each class by its name with the namespaces and classes around it.
    classes = {}

    def read(node, scope):
        inner = scope
        if node.get("kind") in ("NamespaceDecl", "CXXRecordDecl") and node.get("name"):
            inner = scope + [node["name"]]
        if node.get("kind") == "CXXRecordDecl" and node.get("completeDefinition") and "name" in node:
            methods = [(m["name"], m["type"]["qualType"], bool(m.get("virtual")), m["id"])
                       for m in node.get("inner", []) if m.get("kind") == "CXXMethodDecl"]
            bases = [b["type"].get("desugaredQualType", b["type"]["qualType"]).removeprefix("class ")
                     .removeprefix("struct ") for b in node.get("bases", [])]
            classes["::".join(inner)] = (methods, bases)
        for child in node.get("inner", []):
            read(child, inner)

    read(tree, [])

    def declared_virtual(name, kind, cls, seen=()):
        if cls not in classes or cls in seen:
            return False
        methods, bases = classes[cls]
        if any(m[0] == name and m[1] == kind and m[2] for m in methods):
            return True
        return any(declared_virtual(name, kind, base, seen + (cls,)) for base in bases)

    virtual = set()
    for cls, (methods, _) in classes.items():
        for name, kind, _, ident in methods:
            if declared_virtual(name, kind, cls):
                virtual.add(ident)

    bodies = [n for n in nodes(tree)
              if n.get("kind") == "FunctionDecl" and n.get("name") == function and "inner" in n]
    if not bodies:
        raise Unreadable(f"virtual_calls: no {function} in {source}")
    with open(source, "rb") as file:
        text = file.read()

    def qualified(member):
        # The syntax tree does not tell a qualified name apart: the source does.
        return text[:member["range"]["end"]["offset"]].rstrip().endswith(b"::")

    def bare(expression):
        while expression.get("kind") in ("ImplicitCastExpr", "ParenExpr"):
            expression = expression["inner"][0]
        return expression

    def named_object(expression):
        base = bare(expression)
        declared = base.get("referencedDecl", {}).get("type", {}).get("qualType", "")
        return base.get("kind") == "DeclRefExpr" and not declared.endswith("&")

    calls = 0
    for node in nodes(bodies[0]):
        callee = node.get("inner", [{}])[0]
        if node.get("kind") == "CXXMemberCallExpr":
            if (callee.get("kind") == "MemberExpr" and callee.get("referencedMemberDecl") in virtual
                    and not qualified(callee) and (callee.get("isArrow") or not named_object(callee["inner"][0]))):
                calls += 1
        elif node.get("kind") == "CXXOperatorCallExpr" and len(node.get("inner", [])) > 1:
            # The operator's function, then the object it is called on.
            method = bare(callee).get("referencedDecl", {})
            if method.get("kind") == "CXXMethodDecl" and method.get("id") in virtual \
                    and not named_object(node["inner"][1]):
                calls += 1
    return calls


def main():
    root, source = sys.argv[1], sys.argv[2]
    function = sys.argv[3] if len(sys.argv) > 3 else "main"
    try:
        print(kept(root, source, function))
    except Unreadable as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
