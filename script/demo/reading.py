"""script/demo/reading.py - one build tree's facts: what its program is made of, main's calls, what
each mistake did; read once, kept in the tree as facts.json.
"""

import json
import os
import re
import shlex

from demo import build_tree, class_reader, keeping, runner, symbols, table_reader


MISTAKES = os.path.join(runner.ROOT, "mistakes")


def static_facts(program, objdump, roots=(runner.ROOT,), units=()):
    """What program is made of: its classes (those declared in the sources
    under the folders roots, the project's own by default, in main's
    compilation unit and in those of the source files units), their tables and
    thunks."""
    if not os.path.isfile(program):
        raise runner.Unreadable("there is no program at %s" % os.path.relpath(program, runner.ROOT))
    table = symbols.symbols(program)
    names = symbols.demangled(sorted({name for _, _, _, name in table}))
    targets = [name for name in table_reader.thunk_targets(names) if name not in names]
    names.update(symbols.demangled(targets))
    width = 8 if is_64(program) else 4
    microsoft = any(name.startswith("??_7") for _, _, _, name in table)
    # The Itanium ABI's complete-object constructor and destructor (C1, D1) often
    # share their address with the base-object ones (C2, D2): name them by the first.
    code = {}
    for address, _, kind, name in sorted(table, key=lambda s: re.search(r"[CD]1E", s[3]) is not None):
        # A section's own symbol (".text") names no function: a function at its start keeps its name.
        if kind in table_reader.CODE and not (name.startswith(".") and address in code):
            code[address] = name
    wanted = []
    if microsoft:
        for address, _, _, name in table:
            if name.startswith("??_7"):
                wanted.append((address, 64))
            elif name.startswith("??_R4"):
                wanted.append((address, 5))
            elif name.startswith("??_8"):
                wanted.append((address, 16))
    else:
        wanted = [(start, count) for start, _, _, count in table_reader.vtables(table, names, width, "vtable for ")]
    read = class_reader.read_classes(program, wanted, roots, units)
    width = read["pointer"]
    classes = read["classes"]
    if microsoft:
        tables = table_reader.microsoft_tables(table, names, read["words"], width, code)
    else:
        tables = table_reader.itanium_tables(table, names, read["words"], width, code,
                                             table_reader.relocations(program))
    class_reader.place_virtual_bases(classes, tables, table, names, read["words"], microsoft, width)
    for name in classes:
        classes[name]["parts"] = class_reader.part_list(classes, name)
    for group in tables:
        if not microsoft and group["class"] in classes:
            class_reader.roles(group, classes)
    if not microsoft:
        class_reader.abstract_destructors([t for t in tables if t["class"] in classes], classes)
    for name in classes:
        classes[name]["layout"] = class_reader.lay_out(classes, name)
    thunks = {e["symbol"] for t in tables for e in t["entries"] if e["kind"] == "thunk"}
    return {"abi": "microsoft" if microsoft else "itanium", "pointer": width, "classes": classes,
            "tables": [t for t in tables if t["class"] in classes],
            "thunks": table_reader.thunk_code(program, objdump, table, names, thunks)}


def is_64(program):
    with open(program, "rb") as binary:
        head = binary.read(5)
    return head[:4] == b"\x7fELF" and head[4] == 2


def mistake_names():
    return sorted(name[:-4] for name in os.listdir(MISTAKES) if name.endswith(".cpp"))


def mistake_run(command, terminal):
    """What one program did: its status (a signal's death as the shell writes
    it), what it wrote on stdout and stderr, and with terminal what reached a
    terminal that script(1) gave it."""
    out = runner.run(command, input="", timeout=60, errors="replace")
    status = 128 - out.returncode if out.returncode < 0 else out.returncode
    result = {"status": status, "out": out.stdout.replace("\r", ""), "err": out.stderr}
    if terminal:
        quoted = " ".join(map(shlex.quote, command)) + " </dev/null 2>/dev/null"
        shown = runner.run(["script", "-qec", quoted, "/dev/null"], input="", timeout=60, errors="replace").stdout
        result["terminal"] = re.sub(r"\x1b\[[0-9;?]*[a-zA-Z]", "", shown).replace("\r", "")
    return result


def own_roots(program):
    """Where the classes of a program lie: in the project for one built in it,
    otherwise in the folder of the file that defines its main (no root given)."""
    inside = os.path.abspath(program).startswith(runner.ROOT + os.sep)
    return (runner.ROOT,) if inside else ()


def program_static_facts(program, objdump, roots=(runner.ROOT,), units=()):
    """static_facts, read once for the same program, reader, objdump (the
    tool, whether named by its name or by its path), roots and units."""
    # The classes read are those of the sources under roots: another clone's reader finds others.
    roots, units = tuple(roots), tuple(units)
    settings = roots + (("units",) + units if units else ())
    return keeping.kept(program, "static", lambda: static_facts(program, objdump, roots, units), *settings,
                        tools=(objdump,))


def trace_records(preset, program=None, prefix=None):
    """main's virtual calls as script/trace's debugger saw them, as its records:
    of the preset's program (built already), traced as the README's command
    traces it, or of another program (under Wine with prefix). Read once for
    the same program, whichever way: the checks of a program and the README
    get one trace between them."""
    if program is None:
        tree = os.path.join(runner.ROOT, "build", preset)
        program = os.path.join(tree, "app", "inheritance-demo")
        if os.path.exists(program + ".exe"):
            program += ".exe"
            prefix = build_tree.cache(tree, "DEMO_WINE_PREFIX") or os.path.join(tree, "wine-prefix")
        which = [preset]
    else:
        which = ["--program", program] + (["--wine", prefix] if prefix else [])

    def traced():
        out = runner.run(["sh", os.path.join(runner.ROOT, "script", "trace"), "--json"] + which)
        if out.returncode != 0:
            raise runner.Unreadable("script/trace %s failed: %s" % (" ".join(which), out.stderr.strip()))
        return json.loads(out.stdout)
    return keeping.kept(program, "trace", traced, bool(prefix))


def program_facts(preset, *where):
    """What one program of a build tree is made of: the one at where in the
    tree (build/PRESET/WHERE..., .exe on Windows), read as its facts."""
    tree = os.path.join(runner.ROOT, "build", preset)
    program = os.path.join(tree, *where)
    if os.path.exists(program + ".exe"):
        program += ".exe"
    found = program_static_facts(program, build_tree.objdump_of(tree))
    found["preset"] = preset
    found["program"] = os.path.relpath(program, runner.ROOT)
    return tree, program, found


def variant_facts(preset, name):
    """What a variant's program in a build tree is made of, and its calls:
    <tree>/variants/NAME/inheritance-demo, the program built on a copy of the
    classes that variants/NAME.patch changes. Kept beside it as facts.json."""
    tree, program, found = program_facts(preset, "variants", name, "inheritance-demo")
    prefix = None
    if program.endswith(".exe"):
        prefix = build_tree.cache(tree, "DEMO_WINE_PREFIX") or os.path.join(tree, "wine-prefix")
    found["trace"] = trace_records(preset, program, prefix)
    keeping.leave(found, os.path.join(os.path.dirname(program), "facts.json"))
    return found


def extract(preset, trace=False, mistakes=(), terminal=()):
    """Every fact of one build tree already built: what the program is made of;
    with trace, main's calls; what each program of mistakes did (with a
    terminal for those in terminal). Kept in the tree as facts.json."""
    tree, program, facts = program_facts(preset, "app", "inheritance-demo")
    command = build_tree.launcher(tree, program)
    if not command:
        facts["output"] = runner.run([program], input="").stdout
    if trace:
        facts["trace"] = trace_records(preset)
    if mistakes:
        facts["mistakes"] = {}
        for name in mistakes:
            path = os.path.join(tree, "mistakes", "mistake-" + name)
            path += ".exe" if os.path.exists(path + ".exe") else ""
            facts["mistakes"][name] = mistake_run(command + [path], name in terminal)
    keeping.leave(facts, os.path.join(tree, "facts.json"))
    return facts
