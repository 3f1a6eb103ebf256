"""script/demo/symbols.py - a program's symbols and their names in C++, both ABIs, read in batches.
"""

import re

from demo import runner


def symbols(program):
    """Every defined symbol: (address, size, type letter, name), sorted by
    address, in the POSIX format of nm, which is made to be read by programs."""
    out = runner.run(["llvm-nm", "-P", "--defined-only", program])
    if out.returncode != 0:
        raise runner.Unreadable("llvm-nm cannot read %s: %s" % (program, out.stderr.strip()))
    table = []
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] not in "aAuUN" and re.fullmatch(r"[0-9a-f]+", parts[2]):
            size = int(parts[3], 16) if len(parts) > 3 and re.fullmatch(r"[0-9a-f]+", parts[3]) else 0
            table.append((int(parts[2], 16), size, parts[1], itanium_name(parts[0])))
    table.sort()
    return table


def itanium_name(name):
    """mingw-w64 puts one more _ before every C++ name."""
    return name[1:] if name.startswith("__Z") else name


def demangled(names):
    """Each name as C++ writes it: c++filt for the Itanium ABI's names,
    llvm-undname for Microsoft's, both as filters, one name a line."""
    result = {name: name for name in names}
    itanium = [n for n in names if n.startswith("_Z")]
    microsoft = [n for n in names if n.startswith("?")]
    if itanium:
        out = runner.run(["c++filt"], input="\n".join(itanium) + "\n").stdout.splitlines()
        result.update(zip(itanium, out))
    if microsoft:
        out = runner.run(["llvm-undname"], input="\n".join(microsoft) + "\n").stdout.splitlines()
        # llvm-undname echoes each name, then writes its reading and a blank line.
        readings = [out[k + 1] for k in range(0, len(out) - 1) if out[k] in microsoft]
        result.update(zip(microsoft, (plain_microsoft(text) for text in readings)))
    return result


def plain_microsoft(text):
    """A Microsoft reading as the Itanium names read: "public: virtual void
    __thiscall Dog::speak(void) const" as "Dog::speak() const"."""
    found = re.search(r"(?:__thiscall|__cdecl|__stdcall|__fastcall|__vectorcall) (.*)$", text)
    name = found.group(1) if found else text
    return name.replace("(void)", "()")


def split_function(function):
    """(name, parameters and qualifiers) of a function as C++ writes it: the
    parameters are the last parenthesised list, so that an operator's own
    brackets stay in its name: "F::operator()() const" -> ("F::operator()", "() const")."""
    close = function.rfind(")")
    depth = 0
    for k in range(close, -1, -1):
        depth += {")": 1, "(": -1}.get(function[k], 0)
        if depth == 0 and function[k] == "(":
            return function[:k], function[k:]
    return function, ""


def scopes(name):
    """A qualified name split at each :: outside brackets, an operator's name
    whole: "geo::Shape::operator<" -> ["geo", "Shape", "operator<"]."""
    found, depth, start, k = [], 0, 0, 0
    while k < len(name):
        if depth == 0 and k == start and re.match(r"operator\b", name[k:]):
            break
        if name[k] in "<(":
            depth += 1
        elif name[k] in ">)":
            depth -= 1
        elif depth == 0 and name.startswith("::", k):
            found.append(name[start:k])
            start = k + 2
            k += 2
            continue
        k += 1
    return found + [name[start:]]


def method_of(function):
    """The member's own name in a qualified one: "Dog::speak() const" -> "speak"."""
    return scopes(split_function(function)[0])[-1]


def class_of(function):
    return "::".join(scopes(split_function(function)[0])[:-1])
