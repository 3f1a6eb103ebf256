#!/usr/bin/env python3
"""tests/main_shows.py - what main creates and which pointers it prints, as clang's syntax tree says.

usage: main_shows.py SOURCE_DIR SOURCE

Prints a line "created CLASS" for each new-expression of main, in the order of
the source, and "printed CLASS" for each pointer that main converts to void*
in the arguments of a call (the addresses that its output shows), in the order
of the arguments. The checks of the program's output take the sizes that it
allocates and the part that line 8's two addresses lie apart by from there, not
from class names of their own. Exits 1 when clang cannot read the source.
"""
import json
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import virtual_calls  # noqa: E402


def pointee(kind):
    text = kind.rstrip()
    if not text.endswith("*"):
        return None
    text = text[:-1].strip()
    for word in ("const ", "class ", "struct "):
        text = text.removeprefix(word)
    return text.removesuffix(" const").strip()


def shows(root, source):
    tree = json.loads(virtual_calls.clang(root, source, "-fsyntax-only", "-Xclang", "-ast-dump=json"))
    bodies = [n for n in virtual_calls.nodes(tree)
              if n.get("kind") == "FunctionDecl" and n.get("name") == "main" and "inner" in n]
    if not bodies:
        raise virtual_calls.Unreadable("main_shows: no main in %s" % source)
    lines = []
    for node in virtual_calls.nodes(bodies[0]):
        if node.get("kind") == "CXXNewExpr":
            lines.append("created %s" % pointee(node["type"]["qualType"]))
        elif node.get("kind") == "CallExpr":
            for argument in node.get("inner", [])[1:]:
                for cast in virtual_calls.nodes(argument):
                    if cast.get("kind") == "CXXStaticCastExpr" and pointee(cast["type"]["qualType"]) == "void":
                        # Down to the pointer as main holds it, before any conversion.
                        origin = "void"
                        while origin in (None, "void") and cast.get("inner"):
                            cast = cast["inner"][0]
                            origin = pointee(cast["type"]["qualType"])
                        lines.append("printed %s" % origin)
    return lines


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        print("\n".join(shows(sys.argv[1], sys.argv[2])))
    except virtual_calls.Unreadable as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
