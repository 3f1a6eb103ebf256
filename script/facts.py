"""script/facts.py - reads one build's program once and writes what it is made of, as data.

usage: python3 script/facts.py PRESET...    writes build/PRESET/facts.json, of a tree already built
       python3 script/facts.py --program PROGRAM [OBJDUMP]
                                             prints what PROGRAM is made of (classes,
                                             tables, thunks) as JSON, running nothing
       python3 script/facts.py --trace PROGRAM [WINE_PREFIX]
                                             prints main's calls in one run of PROGRAM
                                             (script/trace --json --program)

The facts of a build (everything the README, its picture and the checks of the
README take from it) come from the program itself:
  classes   each class of the project's own sources: size, bases with their
            offsets, fields with offset, size and type, and its whole object laid
            out field by field, each field with the part it belongs to
            (gdb's Python API on the debug information);
  tables    each class's virtual tables, entry by entry, each entry with what it
            holds: an offset, the type information, a function, a thunk with its
            step, the runtime's pure-call handler; and which entry each of the
            object's table pointers points at (the program's symbols, llvm-nm,
            and the words gdb reads from the file);
  thunks    each thunk's instructions up to its jump, as this build's objdump
            writes them;
  output    what the program writes, on a build whose program runs here;
  calls     main's virtual calls as the debugger saw them (script/trace --json);
  mistakes  what each program in mistakes/ did on this build.
The program is not changed or run for the first three. A missing tool raises
Missing; a program that cannot be read raises Unreadable, with its reason.
What a program is made of, and the calls of one run of a program other than a
preset's own, are read once for the same program and the same reader: they are
kept beside the program (PROGRAM.static.json, PROGRAM.trace.json), and the
README and the checks that read them again get what was kept.
"""
import fcntl
import glob
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MISTAKES = os.path.join(ROOT, "mistakes")


class Unreadable(Exception):
    """A program whose facts cannot be read."""


# What runs a command, as subprocess.run(capture_output=True, text=True) does:
# script/readme sets its own, which keeps each command where a stop finds it.
RUN = None


def run(command, **options):
    try:
        if RUN is not None:
            return RUN(command, **options)
        return subprocess.run(command, capture_output=True, text=True, cwd=ROOT, **options)
    except OSError as error:
        # A program that this machine cannot start (a 32-bit one where the kernel
        # runs none) is a fact that cannot be read, in one line.
        raise Unreadable("cannot run %s: %s" % (os.path.relpath(command[0], ROOT), error.strerror)) from None


# --- Symbols and names --------------------------------------------------------

def symbols(program):
    """Every defined symbol: (address, size, type letter, name), sorted by
    address, in the POSIX format of nm, which is made to be read by programs."""
    out = run(["llvm-nm", "-P", "--defined-only", program])
    if out.returncode != 0:
        raise Unreadable("llvm-nm cannot read %s: %s" % (program, out.stderr.strip()))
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
        out = run(["c++filt"], input="\n".join(itanium) + "\n").stdout.splitlines()
        result.update(zip(itanium, out))
    if microsoft:
        out = run(["llvm-undname"], input="\n".join(microsoft) + "\n").stdout.splitlines()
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


def method_of(function):
    """The member's own name in a qualified one: "Dog::speak() const" -> "speak"."""
    return function.split("(", 1)[0].split("::")[-1]


def class_of(function):
    return function.split("(", 1)[0].rsplit("::", 1)[0]


# --- Tables -------------------------------------------------------------------

CODE = set("TtWw")


def microsoft_step(code):
    """A number in a Microsoft name: 0-9 stand for 1-10, letters A-P for hex digits up to @."""
    if code[0].isdigit():
        return int(code[0]) + 1, code[1:]
    digits, rest = code.split("@", 1)
    return int("".join("%x" % (ord(c) - ord("A")) for c in digits) or "0", 16), rest


def entry_of(value, at, names):
    """What a table's word holds, if it points at code: a function, a thunk or
    the runtime's handler of a pure call."""
    mangled = at.get(value)
    if mangled is None:
        return None
    shown = names[mangled]
    itanium = re.match(r"_ZTh(n?)(\d+)_(.*)$", mangled)
    virtual_thunk = re.match(r"_ZTv(n?)(\d+)_n(\d+)_(.*)$", mangled)
    adjustor = re.match(r"\?([^@]+)@([^@]+)@@([GHOPWX])(.*)$", mangled)
    vtordisp = re.match(r"\?([^@]+)@([^@]+)@@\$[0-9A-R](.*)$", mangled)
    if itanium:
        step = -int(itanium.group(2)) if itanium.group(1) else int(itanium.group(2))
        target = names.get("_Z" + itanium.group(3), "_Z" + itanium.group(3))
        return {"kind": "thunk", "function": target, "method": method_of(target), "step": step,
                "symbol": shown}
    if virtual_thunk:
        # this moves by a fixed step and then by the vcall offset that the
        # table holds at the given distance before the entry the vptr points at.
        target = names.get("_Z" + virtual_thunk.group(4), "_Z" + virtual_thunk.group(4))
        step = -int(virtual_thunk.group(2)) if virtual_thunk.group(1) else int(virtual_thunk.group(2))
        return {"kind": "thunk", "function": target, "method": method_of(target), "step": step,
                "vcall": -int(virtual_thunk.group(3)), "symbol": shown}
    if adjustor:
        step, _ = microsoft_step(adjustor.group(4))
        function = "%s::%s" % (adjustor.group(2), adjustor.group(1))
        return {"kind": "thunk", "function": function, "method": adjustor.group(1), "step": -step,
                "symbol": shown}
    if vtordisp:
        function = "%s::%s()" % (vtordisp.group(2), vtordisp.group(1))
        return {"kind": "thunk", "function": function, "method": vtordisp.group(1), "vtordisp": True,
                "symbol": shown}
    if "pure" in mangled.lower():
        return {"kind": "pure", "function": shown.lstrip("_")}
    entry = {"kind": "function", "function": shown, "method": method_of(shown)}
    # Microsoft's deleting destructor, the one entry its tables give a destructor.
    if "`scalar deleting dtor'" in shown or "`vector deleting dtor'" in shown:
        entry["method"] = "~" + class_of(shown).split("::")[-1]
        entry["variant"] = "deleting"
    # The Itanium ABI's two destructor entries: D1 destroys, D0 also frees the memory.
    destructor = re.match(r"_ZN.*D([012])Ev$", mangled)
    if destructor:
        entry["variant"] = {"0": "deleting", "1": "complete", "2": "base"}[destructor.group(1)]
    return entry


def signed(value, width):
    return value - (1 << 8 * width) if value >> (8 * width - 1) else value


def itanium_tables(table, names, words, width, code):
    """Each class's group of tables: entry by entry, and where each part's vptr
    points (the entry after the type information of the table whose offset to
    top is minus that part's offset)."""
    result = []
    info = {address: names[name][len("typeinfo for "):] for address, _, _, name in table
            if names[name].startswith("typeinfo for ")}
    for start, extent, name, count in vtables(table, names, width, "vtable for "):
        owner = names[name][len("vtable for "):]
        entries, points = [], []
        values = words[str(start)][:count]
        for k, value in enumerate(values):
            entry = entry_of(value, code, names)
            if entry is None and value in info and value != 0:
                entry = {"kind": "type info", "class": info[value]}
                # The word before it is the offset to top of this part's table.
                if entries and entries[-1]["kind"] == "offset":
                    entries[-1]["role"] = "offset to top"
                points.append({"offset": -entries[-1]["value"] if entries else 0, "entry": k + 1})
            elif entry is None:
                entry = {"kind": "offset", "value": signed(value, width)}
            entries.append(entry)
        for entry in entries:
            if entry["kind"] == "offset" and "role" not in entry:
                entry["role"] = "virtual base or call offset"
        result.append({"class": owner, "name": names[name], "symbol": name, "entries": entries,
                       "points": points})
    return result


def vtables(table, names, width, prefix):
    """(address, extent, symbol, number of words) of each table symbol: its
    size where the format records one, otherwise up to the next symbol."""
    found = []
    for k, (address, size, _, name) in enumerate(table):
        if not names[name].startswith(prefix):
            continue
        end = address + size
        if not size:
            end = next((a for a, _, _, _ in table[k + 1:] if a > address), address + 64 * width)
        found.append((address, end - address, name, (end - address) // width))
    return found


def microsoft_tables(table, names, words, width, code):
    """Each class's tables, one a part: the locator before it (which gives the
    part's offset in the whole object), then the slots while they hold code."""
    result = []
    address_of = {name: address for address, _, _, name in table}
    for address, size, _, name in table:
        found = re.match(r"\?\?_7(.+?)@@6B(?:(.+?)@@)?@$", name)
        if not found:
            continue
        owner, part = found.group(1), found.group(2) or found.group(1)
        locator = address_of.get("??_R4%s@@6B%s@" % (owner, part + "@@" if found.group(2) else ""))
        offset = words[str(locator)][1] if locator is not None else None
        entries = [{"kind": "type info", "class": owner, "offset": offset}]
        for value in words[str(address)]:
            entry = entry_of(value, code, names)
            if entry is None:
                break
            entries.append(entry)
        shown = "vftable of %s" % owner + (" for %s" % part if found.group(2) else "")
        result.append({"class": owner, "name": shown, "symbol": name, "part": part, "entries": entries,
                       "points": [{"offset": offset, "entry": 1}]})
    return result


def thunk_code(program, objdump, table, names, entries):
    """Each thunk's instructions, from its symbol to its jump, as objdump writes them."""
    code = {}
    for address, size, _, name in table:
        if names[name] not in entries:
            continue
        end = address + (size or 64)
        out = run([objdump, "-d", "-C", "--no-show-raw-insn", "--start-address=%d" % address,
                   "--stop-address=%d" % end, program]).stdout
        lines = []
        for line in out.splitlines():
            found = re.match(r"^\s*[0-9a-f]+:\s+(\S.*)$", line)
            if not found:
                continue
            text = re.sub(r"\s+", " ", found.group(1)).replace(" ,", ",").strip()
            # A jump's target as its name alone: "jmp 3a02 <Dog::whoAmI()>" -> "jmp Dog::whoAmI".
            text = re.sub(r"^(jmp[lq]?) \S+ <(.+?)\(.*>$", r"\1 \2", text)
            lines.append(text)
            if text.startswith("jmp"):
                break
        code[names[name]] = lines
    return code


# --- Classes ------------------------------------------------------------------

def read_classes(program, words):
    """The classes (gdb on the debug information) and the words of memory asked for."""
    with tempfile.TemporaryDirectory() as scratch:
        listing = os.path.join(scratch, "words")
        with open(listing, "w", encoding="utf-8") as out:
            for address, count in words:
                out.write("%d %d\n" % (address, max(count, 1)))
        result = os.path.join(scratch, "facts.json")
        env = dict(os.environ, FACTS_ROOT=ROOT, FACTS_WORDS=listing, FACTS_OUT=result)
        out = run(["gdb", "-batch", "-nx", "-x", os.path.join(ROOT, "script", "classes_gdb.py"), program], env=env)
        if not os.path.exists(result):
            said = [line for line in (out.stdout + out.stderr).splitlines() if line.strip()]
            raise Unreadable("gdb cannot read the classes of %s: %s" % (
                os.path.relpath(program, ROOT), said[-1] if said else "no reason given"))
        with open(result, encoding="utf-8") as text:
            return json.load(text)


def place_virtual_bases(classes, tables, table, words, microsoft, width):
    """Where each virtual base lies in a whole object of its class, from the
    class's own tables: in the Itanium ABI the virtual base offsets just before
    the primary table's offset to top, the first base's nearest; in Microsoft's
    the vbtable, whose first word is minus the vbptr's offset and each further
    word a virtual base's distance from the vbptr."""
    address_of = {name: address for address, _, _, name in table}
    for name, kind in classes.items():
        virtual = [base for base in kind["bases"] if base["virtual"]]
        if not virtual:
            continue
        if microsoft:
            vbtable = address_of.get("??_8%s@@7B@" % name)
            if vbtable is None:
                continue
            values = [signed(v, width) for v in words[str(vbtable)]]
            kind["fields"].append({"name": "vbptr", "offset": -values[0], "size": width,
                                   "type": "vbtable", "artificial": True})
            for k, base in enumerate(virtual):
                base["offset"] = -values[0] + values[k + 1]
                # A vtordisp thunk in the base's table reads the word just before the base.
                if any(e.get("vtordisp") for t in tables if t["class"] == name and t.get("part") == base["class"]
                       for e in t["entries"]):
                    kind["fields"].append({"name": "vtordisp", "offset": base["offset"] - 4, "size": 4,
                                           "type": "vtordisp", "artificial": True})
            continue
        group = next((t for t in tables if t["class"] == name), None)
        primary = next((p["entry"] for p in group["points"] if p["offset"] == 0), None) if group else None
        for k, base in enumerate(virtual):
            if primary is not None and primary - 3 - k >= 0:
                base["offset"] = group["entries"][primary - 3 - k]["value"]
                group["entries"][primary - 3 - k]["role"] = "virtual base offset (%s)" % base["class"]


def lay_out(classes, name, at=0, part=None, seen=None):
    """Every field of a whole object of class name, with the part it belongs to
    (the class that declares it) and its offset in the object."""
    kind = classes[name]
    fields = []
    for base in kind["bases"]:
        if base["class"] in classes and base["offset"] is not None:
            fields += lay_out(classes, base["class"], at + base["offset"])
    for field in kind["fields"]:
        role = "field"
        if field["artificial"]:
            role = next((r for r in ("vbptr", "vptr", "vtordisp") if r in field["name"]), "field")
        fields.append({"part": name, "name": field["name"], "offset": at + field["offset"],
                       "size": field["size"], "type": field["type"], "kind": role})
    return sorted(fields, key=lambda f: f["offset"])


# --- The whole build ----------------------------------------------------------

def static_facts(program, objdump):
    if not os.path.isfile(program):
        raise Unreadable("there is no program at %s" % os.path.relpath(program, ROOT))
    table = symbols(program)
    names = demangled(sorted({name for _, _, _, name in table}))
    width = 8 if is_64(program) else 4
    microsoft = any(name.startswith("??_7") for _, _, _, name in table)
    # The Itanium ABI's complete-object constructor and destructor (C1, D1) often
    # share their address with the base-object ones (C2, D2): name them by the first.
    code = {}
    for address, _, kind, name in sorted(table, key=lambda s: re.search(r"[CD]1E", s[3]) is not None):
        if kind in CODE:
            code[address] = name
    wanted = []
    if microsoft:
        for address, _, _, name in table:
            if name.startswith("??_7"):
                wanted.append((address, 64))
            elif name.startswith("??_R4"):
                wanted.append((address, 5))
            elif name.startswith("??_8"):
                wanted.append((address, 8))
    else:
        wanted = [(start, count) for start, _, _, count in vtables(table, names, width, "vtable for ")]
    read = read_classes(program, wanted)
    width = read["pointer"]
    tables = (microsoft_tables if microsoft else itanium_tables)(table, names, read["words"], width, code)
    classes = read["classes"]
    place_virtual_bases(classes, tables, table, read["words"], microsoft, width)
    for name in classes:
        classes[name]["layout"] = lay_out(classes, name)
    thunks = {e["symbol"] for t in tables for e in t["entries"] if e["kind"] == "thunk"}
    return {"abi": "microsoft" if microsoft else "itanium", "pointer": width, "classes": classes,
            "tables": [t for t in tables if t["class"] in classes],
            "thunks": thunk_code(program, objdump, table, names, thunks)}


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
    out = run(command, input="", timeout=60, errors="replace")
    status = 128 - out.returncode if out.returncode < 0 else out.returncode
    result = {"status": status, "out": out.stdout.replace("\r", ""), "err": out.stderr}
    if terminal:
        shown = run(["script", "-qec", " ".join(map(shlex.quote, command)) + " </dev/null 2>/dev/null", "/dev/null"],
                    input="", timeout=60, errors="replace").stdout
        result["terminal"] = re.sub(r"\x1b\[[0-9;?]*[a-zA-Z]", "", shown).replace("\r", "")
    return result


def cache(tree, name):
    """One value of a build tree's CMake cache, or "" where it has none."""
    if not os.path.exists(os.path.join(tree, "CMakeCache.txt")):
        return ""
    with open(os.path.join(tree, "CMakeCache.txt"), encoding="utf-8") as text:
        for line in text:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def objdump_of(tree):
    """The disassembler of a build tree's thunks: LLVM's for clang, whatever
    objdump the tree was configured with (GNU's, or mingw-w64's) otherwise. The
    compiler's family is not in the cache: CMake writes it beside it, in
    CMakeFiles/VERSION/CMakeCXXCompiler.cmake."""
    for path in glob.glob(os.path.join(tree, "CMakeFiles", "*", "CMakeCXXCompiler.cmake")):
        with open(path, encoding="utf-8") as text:
            if re.search(r'^set\(CMAKE_CXX_COMPILER_ID "Clang"\)$', text.read(), re.M):
                return "llvm-objdump"
    return cache(tree, "CMAKE_OBJDUMP") or "objdump"


def launcher(tree, program):
    """What runs one of the build's programs here: Wine's launcher for Windows."""
    if not program.endswith(".exe"):
        return []
    prefix = cache(tree, "DEMO_WINE_PREFIX") or os.path.join(tree, "wine-prefix")
    return ["sh", os.path.join(ROOT, "cmake", "wine-run.sh"), prefix]


# Each reader of a program, by the files that make it up and the tools it runs:
# what it reads from the same program is the same while these are.
READERS = {
    "static": ("script/facts.py", "script/classes_gdb.py"),
    "trace": ("script/trace", "script/trace.py", "script/trace_report.py"),
}
TOOLS = {
    "static": ("gdb", "llvm-nm"),
    "trace": ("gdb", "wine"),
}


def reading_key(paths, tools, *settings):
    """A key of what a reading is read from: the files' bytes, each tool by where
    PATH finds it, its size and its time (a new version is another reader), and
    the settings."""
    key = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as data:
            key.update(hashlib.sha256(data.read()).digest())
    for tool in tools:
        found = shutil.which(tool)
        state = os.stat(found) if found else None
        key.update(json.dumps([tool, found, state and [state.st_size, state.st_mtime_ns]]).encode())
    key.update(json.dumps(settings).encode())
    return key.hexdigest()


def kept(program, reader, compute, *settings):
    """What compute() reads from program, read once: kept beside it as
    PROGRAM.READER.json under a key of the program's bytes, the reader's files
    and its settings, and taken from there while the key holds. Readers of the
    same program at once take turns, so that the second gets what the first
    read. What it gives is JSON's, whether read now or before."""
    if not os.path.isfile(program):
        raise Unreadable("there is no program at %s" % os.path.relpath(program, ROOT))

    def read():
        return json.loads(json.dumps(compute()))
    key = reading_key([program] + [os.path.join(ROOT, name) for name in READERS[reader]],
                      TOOLS.get(reader, ()), *settings)
    path = "%s.%s.json" % (program, reader)
    try:
        lock = open(path + ".lock", "w", encoding="utf-8")
    except OSError:
        # Beside a program in a folder that is not ours to write, nothing is kept.
        return read()
    with lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(path, encoding="utf-8") as text:
                stored = json.load(text)
            if stored.get("key") == key:
                return stored["facts"]
        except (OSError, ValueError, AttributeError):
            pass
        found = read()
        keep({"key": key, "facts": found}, path)
        return found


def program_static_facts(program, objdump):
    """static_facts, read once for the same program, reader and objdump."""
    return kept(program, "static", lambda: static_facts(program, objdump), objdump)


def trace_records(preset, program=None, prefix=None):
    """main's virtual calls as script/trace's debugger saw them, as its records:
    of the preset's program, as the README's command traces it, or of another
    program of its tree (under Wine with prefix), read once."""
    which = [preset] if program is None else ["--program", program] + (["--wine", prefix] if prefix else [])

    def traced():
        out = run(["sh", os.path.join(ROOT, "script", "trace"), "--json"] + which)
        if out.returncode != 0:
            raise Unreadable("script/trace %s failed: %s" % (" ".join(which), out.stderr.strip()))
        return json.loads(out.stdout)
    if program is None:
        return traced()
    return kept(program, "trace", traced, bool(prefix))


def program_facts(preset, *where):
    """What one program of a build tree is made of: the one at where in the
    tree (build/PRESET/WHERE..., .exe on Windows), read as its facts."""
    tree = os.path.join(ROOT, "build", preset)
    program = os.path.join(tree, *where)
    if os.path.exists(program + ".exe"):
        program += ".exe"
    found = program_static_facts(program, objdump_of(tree))
    found["preset"] = preset
    found["program"] = os.path.relpath(program, ROOT)
    return tree, program, found


def keep(found, path):
    """Writes the facts beside the program, whole, for whoever reads them next."""
    fresh = path + ".new-%d" % os.getpid()
    with open(fresh, "w", encoding="utf-8") as out:
        json.dump(found, out, indent=1)
    os.replace(fresh, path)


def variant_facts(preset, name):
    """What a variant's program in a build tree is made of, and its calls:
    <tree>/variants/NAME/inheritance-demo, the program built on a copy of the
    classes that variants/NAME.patch changes. Kept beside it as facts.json."""
    tree, program, found = program_facts(preset, "variants", name, "inheritance-demo")
    prefix = None
    if program.endswith(".exe"):
        prefix = cache(tree, "DEMO_WINE_PREFIX") or os.path.join(tree, "wine-prefix")
    found["trace"] = trace_records(preset, program, prefix)
    keep(found, os.path.join(os.path.dirname(program), "facts.json"))
    return found


def extract(preset, trace=False, mistakes=(), terminal=()):
    """Every fact of one build tree already built: what the program is made of;
    with trace, main's calls; what each program of mistakes did (with a
    terminal for those in terminal). Kept in the tree as facts.json."""
    tree, program, facts = program_facts(preset, "app", "inheritance-demo")
    command = launcher(tree, program)
    if not command:
        facts["output"] = run([program], input="").stdout
    if trace:
        facts["trace"] = trace_records(preset)
    if mistakes:
        facts["mistakes"] = {}
        for name in mistakes:
            path = os.path.join(tree, "mistakes", "mistake-" + name)
            path += ".exe" if os.path.exists(path + ".exe") else ""
            facts["mistakes"][name] = mistake_run(command + [path], name in terminal)
    keep(facts, os.path.join(tree, "facts.json"))
    return facts


def main():
    # A reader that goes away (facts.py --program P | head) ends it quietly, as it ends any Unix tool.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    options = {"--program": (3, 4), "--trace": (3, 4)}
    if len(sys.argv) < 2 or (sys.argv[1].startswith("-") and sys.argv[1] not in options) or \
            (sys.argv[1] in options and len(sys.argv) not in options[sys.argv[1]]):
        sys.exit(__doc__)
    try:
        if sys.argv[1] in options:
            program, setting = os.path.abspath(sys.argv[2]), sys.argv[3] if len(sys.argv) > 3 else None
            if sys.argv[1] == "--program":
                found = program_static_facts(program, setting or "objdump")
            else:
                found = trace_records(None, program, setting)
            json.dump(found, sys.stdout, indent=1)
            print()
            return 0
        for preset in sys.argv[1:]:
            extract(preset)
    except (Unreadable, OSError) as reason:
        sys.exit("facts: %s" % reason)
    return 0


if __name__ == "__main__":
    sys.exit(main())
