"""script/render.py - the README's generated blocks, its numbers, pictures/dog.dot and the variants' pages and pictures, from the builds' facts.

Pure functions: each takes the facts (script/facts.py's records, one set a
build, keyed by preset) and returns text. Nothing here runs a program, reads a
file or knows the classes: the class that the pictures show is the one whose
address main prints second on line 8, its parts and tables are what the builds
say, and a section of prose names the design it was written for in an
`assumes` marker, which assumptions() compares with the facts.
"""
import re

import model  # script/model.py, beside this
import trace_report  # script/trace_report.py, beside this: the printer of calls

# The README's columns of builds, and what each is called there.
WIDE, NARROW, TARGET, MICROSOFT = "default", "m32", "mingw", "msabi"


# --- Reading the facts --------------------------------------------------------

def line8(build):
    trace = build.get("trace") or {}
    return trace.get("line8")


def subject(facts):
    """The class the README draws: the object whose address main writes second on
    line 8 (in the first build traced), the last call's object otherwise."""
    for preset in (NARROW, TARGET, MICROSOFT, WIDE):
        trace = facts.get(preset, {}).get("trace")
        if not trace or not trace.get("calls"):
            continue
        values = trace.get("line8") or [None, None]
        for call in trace["calls"]:
            if call.get("object_at") == values[1]:
                return call["object"]
        return trace["calls"][-1]["object"]
    raise ValueError("no build was traced: nothing says which class main shows on line 8")


def parts(classes, name):
    """(class, offset) of the whole object and each part in it, nested ones too."""
    return [(p["class"], p["offset"]) for p in classes[name]["parts"] if p["offset"] is not None]


def layout(build, name):
    return build["classes"][name]["layout"]


def field_key(field):
    """What names a field alike on every build: the path of its part, its kind
    and its name, a table pointer's name as each compiler spells it
    ("_vptr.Animal", "_vptr$Animal") cut to its part."""
    return (tuple(field["path"]), field["kind"], field["name"].split("$")[-1].split(".")[-1])


def part_name(build, name, field):
    """The label of the part that holds field, in a whole object of name."""
    return model.part_label(build, name, model.find_part(build, name, field["path"]))


def places(build, name):
    """What two builds must share to be drawn as one: every field's part, name, offset and size."""
    return [field_key(f) + (f["offset"], f["size"])
            for f in layout(build, name)] + [build["classes"][name]["size"]]


def group_tables(build, name):
    return [t for t in build["tables"] if t["class"] == name]


def part_at(build, name, offset):
    """The part whose table pointer lies at offset, by its label."""
    return model.part_label(build, name, model.part_at(build, name, offset))


def short(function):
    """A function as the tables show it, without its parameters (the last
    bracketed list, so that an operator keeps its own): "Dog::speak() const" ->
    "Dog::speak", "F::operator()() const" -> "F::operator()"."""
    depth = 0
    for k in range(function.rfind(")"), -1, -1):
        depth += {")": 1, "(": -1}.get(function[k], 0)
        if depth == 0 and function[k] == "(":
            return function[:k]
    return function


def both(a, b):
    """Two renderings of one fact, x86_64's and 32-bit's: one where they agree,
    "a / b" at each number where they differ."""
    left, right = re.split(r"(-?\d+)", str(a)), re.split(r"(-?\d+)", str(b))
    if len(left) != len(right) or any(x != y for x, y in zip(left[::2], right[::2])):
        return "%s / %s" % (a, b)
    return "".join(x if x == y or i % 2 == 0 else "%s / %s" % (x, y)
                   for i, (x, y) in enumerate(zip(left, right)))


def several(values):
    """Renderings of one fact on several builds: one where they agree, "a / b /
    c" at each number where they differ (as both() does for two)."""
    if len(values) == 1 or all(v == values[0] for v in values):
        return str(values[0])
    if len(values) == 2:
        return both(*values)
    splits = [re.split(r"(-?\d+)", str(v)) for v in values]
    if len({len(p) for p in splits}) != 1 or any(p[::2] != splits[0][::2] for p in splits):
        return " / ".join(str(v) for v in values)
    return "".join(parts[0] if i % 2 == 0 or len(set(parts)) == 1 else " / ".join(parts)
                   for i, parts in enumerate(zip(*splits)))


def columns(facts, name, presets):
    """The builds in presets grouped by the layout of name: one column a layout,
    in the order of presets, each with the builds it stands for."""
    groups = []
    for preset in presets:
        if preset not in facts:
            continue
        key = places(facts[preset], name)
        for group in groups:
            if group[0] == key:
                group[1].append(preset)
                break
        else:
            groups.append((key, [preset]))
    return [members for _, members in groups]


def column_title(members):
    names = {"default": "x86_64", "m32": "32-bit Linux", "mingw": "Windows (Itanium ABI)",
             "msabi": "Windows (Microsoft ABI)"}
    if members == ["m32", "mingw", "msabi"]:
        return "32-bit x86 (Linux, Windows, both ABIs)"
    if members == ["m32", "mingw"]:
        return "32-bit x86 (Linux, Windows in the Itanium ABI)"
    return ", ".join(names.get(m, m) for m in members)


# --- The blocks ---------------------------------------------------------------

def render_output(facts):
    return "\n".join("    " + line for line in facts[WIDE]["output"].splitlines())


def field_label(build, field, name):
    if field["kind"] in ("vptr", "vbptr", "vtordisp"):
        return "%s (%s)" % (field["kind"], part_name(build, name, field))
    return field["name"]


def memory_column(build, name, title):
    """One column of the memory picture: a box a field, its offsets at the edges,
    and the pointers to the object and its parts where each of them points."""
    fields, size = layout(build, name), build["classes"][name]["size"]
    views = {}
    for part, at in parts(build["classes"], name):
        views.setdefault(at, []).append(part + "*")
    names = {at: ", ".join(kinds) for at, kinds in views.items()}
    width = max(len(n) for n in names.values())
    texts = []
    for i, field in enumerate(fields):
        following = fields[i + 1]["offset"] if i + 1 < len(fields) else size
        texts.append(field_label(build, field, name) + (" | pad" if following > field["offset"] + field["size"] else ""))
    box = max([len(t) for t in texts] + [14])
    lines = [title]
    for field, text in zip(fields, texts):
        arrow = "%-*s ->" % (width, names[field["offset"]]) if field["offset"] in names else ""
        lines.append("%-*s +%s+ %d" % (width + 3, arrow, "-" * (box + 2), field["offset"]))
        lines.append("%-*s | %-*s |" % (width + 3, "", box, text))
    lines.append("%-*s +%s+ %d" % (width + 3, "", "-" * (box + 2), size))
    return lines


def render_memory(facts):
    name = subject(facts)
    groups = columns(facts, name, [WIDE, NARROW, TARGET, MICROSOFT])
    drawn = [memory_column(facts[members[0]], name, column_title(members)) for members in groups]
    height = max(len(c) for c in drawn)
    lines = []
    for row in range(height):
        text = ""
        for column in drawn[:-1]:
            width = max(len(line) for line in column) + 2
            text += "%-*s" % (width, column[row] if row < len(column) else "")
        text += drawn[-1][row] if row < len(drawn[-1]) else ""
        lines.append(("    " + text).rstrip())
    return "\n".join(lines)


def render_fields(facts):
    name = subject(facts)
    groups = columns(facts, name, [WIDE, NARROW, TARGET])
    if MICROSOFT in facts:
        groups.append([MICROSOFT])
    titles = {"default": "x86_64", "m32": "x86", "mingw": "the target", "msabi": "x86, Microsoft ABI"}
    heads = [" and ".join(titles[m] for m in g) if g != [NARROW, TARGET] else "x86" for g in groups]
    rows = ["| Field | Part | %s |" % " | ".join(heads), "|---|---|%s" % ("---|" * len(groups))]
    keys = {}
    for members in groups:
        for field in layout(facts[members[0]], name):
            keys.setdefault(field_key(field), part_name(facts[members[0]], name, field))
    for (path, kind, field_name), part in keys.items():
        cells = []
        for members in groups:
            found = [f["offset"] for f in layout(facts[members[0]], name) if field_key(f) == (path, kind, field_name)]
            cells.append(str(found[0]) if found else "-")
        shown = "%s vtable pointer" % part if kind == "vptr" else \
            "%s vbtable pointer" % part if kind == "vbptr" else "`%s`" % field_name
        rows.append("| %s | `%s` | %s |" % (shown, part, " | ".join(cells)))
    rows.append("| `sizeof(%s)` | | %s |" % (name, " | ".join(
        str(facts[m[0]]["classes"][name]["size"]) for m in groups)))
    return "\n".join(rows)


def thunk_steps(entry):
    """How a thunk moves `this`, step by step, from what the facts say it does:
    by a constant; in the Itanium ABI by a constant, then by the vcall offset
    that the table holds before the entry its vptr points at; in Microsoft's by
    the vtordisp that the object holds beside the part, then by a constant."""
    step = entry["step"]
    constant = "this %s= %d" % ("-" if step < 0 else "+", abs(step))
    if entry["how"] == "vcall":
        return ([constant] if step else []) + ["this += the vcall offset at vptr - %d" % -entry["vcall"]]
    if entry["how"] == "vtordisp":
        place = entry["vtordisp"]
        return ["this -= the vtordisp at this %s %d" % ("-" if place < 0 else "+", abs(place))] + \
            ([constant] if step else [])
    return [constant]


def entry_text(entry):
    """(kind, what) of one table entry, as the tables picture writes it."""
    kind = entry["kind"]
    if kind == "offset":
        return (entry.get("role", "offset"), str(entry["value"]))
    if kind == "type info":
        return ("type info", entry["class"])
    if kind == "pure":
        if entry.get("function") is None:
            return ("pure", "0: no pure-call handler linked in")
        return ("pure", "the runtime's pure-call handler")
    method = entry["method"] + (" (%s)" % entry["variant"] if entry.get("variant") else "")
    if kind == "thunk":
        return (method, "%s, then %s" % (", ".join(thunk_steps(entry)), short(entry["function"])))
    return (method, short(entry["function"]))


def itanium_group(build, name):
    found = group_tables(build, name)
    return found[0] if found else None


def render_tables(facts):
    name = subject(facts)
    wide, narrow = itanium_group(facts[WIDE], name), itanium_group(facts[NARROW], name)
    target = itanium_group(facts[TARGET], name) if TARGET in facts else None
    # The target beside them where its entries differ from 32-bit Linux's.
    texts = lambda group: [entry_text(e) for e in group["entries"]] if group else None  # noqa: E731
    groups = [g for g in (wide, narrow) if g]
    if target and texts(target) != texts(narrow):
        groups.append(target)
    left = []
    if len({len(g["entries"]) for g in groups}) == 1:
        marks = {p["entry"]: part_at(facts[NARROW], name, p["offset"]) + " ->" for p in (narrow or wide)["points"]}
        for i, found in enumerate(zip(*(g["entries"] for g in groups))):
            shown = [entry_text(e) for e in found]
            left.append((marks.get(i, ""), i, shown[0][0], several([what for _, what in shown])))
        entries = len(groups[0]["entries"])
    else:
        group = narrow or wide
        marks = {p["entry"]: part_at(facts[NARROW], name, p["offset"]) + " ->" for p in group["points"]}
        left = [(marks.get(i, ""), i) + entry_text(e) for i, e in enumerate(group["entries"])]
        entries = len(group["entries"])
    mark_width = max([len(m) for m, *_ in left] + [9])
    kind_width = max([len(k) for _, _, k, _ in left] + [13])
    left_lines = ["%*s [%d] %-*s  %s" % (mark_width, m, i, kind_width, k, v) for m, i, k, v in left]

    right_lines = [""] * len(left_lines)
    ms = [t for t in facts[MICROSOFT]["tables"] if t["class"] == name] if MICROSOFT in facts else []
    sizes = sorted({len(t["entries"]) for t in ms})
    # Each Microsoft table beside the Itanium entry its part's vptr points at.
    itanium_points = {}
    group = narrow or wide
    for point in group["points"]:
        itanium_points[part_at(facts[NARROW], name, point["offset"])] = point["entry"]
    ms_kind = max([len(e.get("method", "type info")) for t in ms for e in t["entries"]] + [9])
    extra = []
    for table in sorted(ms, key=lambda t: t["points"][0]["offset"] or 0):
        part = part_at(facts[MICROSOFT], name, table["points"][0]["offset"])
        at = itanium_points.get(part, None)
        block = []
        for k, entry in enumerate(table["entries"]):
            kind, what = entry_text(entry)
            if entry["kind"] == "type info":
                kind = "type info"
            mark = part + " ->" if k == 1 else ""
            block.append("%*s [%d] %-*s  %s" % (mark_width, mark, k, ms_kind, kind, what))
        start = at - 1 if at is not None else None
        if start is None or any(right_lines[start + j] for j in range(min(len(block), len(right_lines) - start))):
            extra.append(block)
            continue
        for j, line in enumerate(block):
            if start + j < len(right_lines):
                right_lines[start + j] = line
            else:
                right_lines.append(line)
                left_lines.append("")
    for block in extra:
        left_lines += [""] * (len(block) + 1)
        right_lines += [""] + block
    width = max(len(line) for line in left_lines) + 4
    count = "a table of %d entries a part" % sizes[0] if len(sizes) == 1 else \
        "tables of %s entries" % " and ".join(str(s) for s in sizes)
    head = ["%-*s%s" % (width, "Itanium ABI: g++, mingw-w64", "Microsoft ABI: the msabi build"),
            "%-*s%s" % (width, "one group of %d entries" % entries, count)]
    if len(groups) == 3:
        head.append("where they differ: x86_64 / 32-bit Linux / the target")
    head.append("")
    return "\n".join(("    " + line).rstrip() for line in head + [
        "%-*s%s" % (width, l, r) for l, r in zip(left_lines, right_lines)])


def render_thunks(facts):
    name = subject(facts)
    rows = ["| Build | Entry | What it does | Its instructions | where `this` arrives |", "|---|---|---|---|---|"]
    # Where each build's calling convention passes `this`.
    titles = (("default", "x86_64 Linux", "`rdi`, the first argument"),
              ("m32", "32-bit Linux", "the first stack argument"),
              ("mingw", "the target", "`ecx` (`thiscall`)"),
              ("clang", "x86_64 Linux, clang", "`rdi`, the first argument"))
    for preset, title, this in titles:
        if preset not in facts:
            continue
        group = itanium_group(facts[preset], name)
        for entry in group["entries"] if group else []:
            if entry["kind"] != "thunk":
                continue
            code = facts[preset]["thunks"].get(entry["symbol"], [])
            rows.append("| %s | `%s` | %s, then `%s` | %s | %s |" % (
                title, entry["symbol"], ", ".join(thunk_steps(entry)), short(entry["function"]),
                " then ".join("`%s`" % line for line in code), this))
    return "\n".join(rows)


def difference(build):
    values = line8(build)
    return values[0] - values[1] if values else None


def render_builds(facts):
    differences = " | ".join(str(difference(facts[p])) for p in (WIDE, NARROW, TARGET, MICROSOFT))
    return "\n".join([
        "| | x86_64 Linux | 32-bit Linux | Windows target | Microsoft's ABI |",
        "|---|---|---|---|---|",
        "| line ends | LF | LF | CR LF (the C runtime adds the CR) | CR LF |",
        "| an address on line 8 | glibc's `%p`: `0x` and up to 12 hex digits | `0x` and 8 hex digits"
        " | 8 upper-case hex digits, zero-filled, no prefix | the same |",
        "| line 8's difference | %s |" % differences])


# --- The traces ---------------------------------------------------------------

def hexa(value, windows):
    """An address as the build's printf writes %p: msvcrt's eight upper-case
    digits on Windows, glibc's 0x and lower case on Linux."""
    return "%08X" % value if windows else "0x%x" % value


def is_windows(trace):
    return trace.get("windows", trace.get("program", "").endswith(".exe"))


def render_side_by_side(facts):
    """The last call of the target's two ABIs, side by side (script/trace_report.py prints it)."""
    return trace_report.side_by_side([("script/trace mingw, Itanium ABI", facts[TARGET]),
                                      ("script/trace msabi, Microsoft's ABI", facts[MICROSOFT])])


# --- What goes wrong otherwise ------------------------------------------------

# The mistakes table's columns: the build whose run each shows.
MISTAKE_COLUMNS = (("host", "default"), ("sanitizers", "asan"), ("target", "mingw"), ("msabi", "msabi"))


def holds(part, run):
    """Whether a run bears out one part of a cell: a list of quoted words, or
    one of the fixed phrases; the words it wrote, and those it did not."""
    everything = run["out"] + run["err"]
    if part == "one address twice":
        return (part, None) if re.search(r"^(\S+) \1$", run["out"], re.M) else (None, part)
    if part == "nothing on stderr":
        return (part, None) if not run["err"] else (None, part)
    if part == "nothing on stdout":
        return (part, None) if not run["out"] else (None, part)
    found = re.match(r'^no "(.+)"$', part)
    if found:
        return (part, None) if found.group(1) not in everything else (None, part)
    found = re.match(r'^"(.+)" on a terminal$', part)
    if found:
        return (part, None) if found.group(1) in run.get("terminal", "") else (None, part)
    words = re.findall(r'"([^"]+)"', part)
    seen = [w for w in words if w in everything]
    missed = [w for w in words if w not in everything]
    return (", ".join('"%s"' % w for w in seen) or None, ", ".join('"%s"' % w for w in missed) or None)


def slot_of(facts, preset, name, part, method):
    """Where method sits in the table that name's part reads: the entry's
    number as the tables picture numbers it."""
    build = facts[preset]
    tables = group_tables(build, name)
    if build["abi"] == "microsoft":
        for table in tables:
            if part_at(build, name, table["points"][0]["offset"]) == part:
                for k, entry in enumerate(table["entries"]):
                    if entry.get("method") == method:
                        return k
        return None
    group = tables[0]
    for point in group["points"]:
        if part_at(build, name, point["offset"]) != part:
            continue
        for k in range(point["entry"], len(group["entries"])):
            entry = group["entries"][k]
            if entry["kind"] == "offset":
                break
            if entry.get("method") == method:
                return k
    return None


def first_slot(facts, preset, name, part):
    """(number, function) of the entry that name's part's table pointer points at."""
    build = facts[preset]
    for table in group_tables(build, name):
        for point in table["points"]:
            if part_at(build, name, point["offset"]) == part and point["entry"] < len(table["entries"]):
                entry = table["entries"][point["entry"]]
                return (point["entry"], entry.get("function", entry["kind"]))
    return None


def fill(text, facts, column=None):
    """The numbers a mistake's words name: {dog} is sizeof(Dog), x86_64's /
    32-bit's (or the column's build's alone), {sanitizers:dog} one column's,
    {slot:PART:METHOD} the entry where the drawn class's PART reads METHOD and
    {first:PART} the one its table pointer points at, with its function, in the
    Itanium ABI ({msslot:...}, {msfirst:...} in Microsoft's)."""
    presets = dict(MISTAKE_COLUMNS)
    name = subject(facts)
    missing = []

    def size(found):
        where, key = found.group(1), found.group(2)
        cls = next((c for c in facts[NARROW]["classes"] if c.lower() == key), None)
        if cls is None:
            missing.append(found.group(0))
            return found.group(0)
        if where or column:
            return str(facts[presets[where or column]]["classes"][cls]["size"])
        return both(facts[WIDE]["classes"][cls]["size"], facts[NARROW]["classes"][cls]["size"])

    def slot(found):
        abi, part, method = found.group(1), found.group(2), found.group(3)
        preset = MICROSOFT if abi.startswith("ms") else NARROW
        if abi.endswith("first"):
            at = first_slot(facts, preset, name, part)
            if at is None:
                missing.append(found.group(0))
                return "[?]"
            shown = "[%d] `%s`" % (at[0], short(at[1]))
            if preset == NARROW and first_slot(facts, WIDE, name, part) != at:
                shown = "[%s] `%s`" % (both(first_slot(facts, WIDE, name, part)[0], at[0]), short(at[1]))
            return shown
        at = slot_of(facts, preset, name, part, method)
        if at is None:
            missing.append(found.group(0))
            return "[?]"
        if preset == NARROW and slot_of(facts, WIDE, name, part, method) != at:
            return "[%s]" % both(slot_of(facts, WIDE, name, part, method), at)
        return "[%d]" % at

    text = re.sub(r"\{(msslot|slot|msfirst|first):(\w+)(?::(~?\w+))?\}", slot, text)
    text = re.sub(r"\{(?:(\w+):)?(\w+)\}", size, text)
    return text, missing


def render_mistakes(facts, rows, notes):
    """The table of mistakes: each row's cells as far as its run bears them out;
    words a run no longer bears out stay, marked, and are named in notes."""
    lines = ["| Program | The line of code | g++ on this host | with the sanitizers | the target under"
             " Wine | in Microsoft's ABI under Wine | Why |", "|---|---|---|---|---|---|---|"]
    for name in sorted(rows):
        listed = rows[name]
        cells = []
        for column, preset in MISTAKE_COLUMNS:
            run = facts[preset]["mistakes"][name]
            text, missing = fill(listed[column], facts, column)
            parts = []
            for part in (p for p in text.split("; ") if p):
                seen, missed = holds(part, run)
                if seen:
                    parts.append(seen)
                if missed:
                    parts.append("not seen: %s" % missed)
                    notes.append("mistakes/%s.cpp: the %s run no longer bears out %s" % (name, column, missed))
            cells.append("; ".join(["status %d" % run["status"]] + parts))
            for word in missing:
                notes.append("mistakes/%s.cpp: %s names nothing in these classes" % (name, word))
        why, missing = fill(listed["why"], facts)
        for word in missing:
            notes.append("mistakes/%s.cpp: %s names nothing in these classes" % (name, word))
        lines.append("| `mistakes/%s.cpp` | %s | %s | %s |" % (name, listed["code"], " | ".join(cells), why))
    return "\n".join(lines)


# --- The numbers in the prose -------------------------------------------------

def inline(facts, name):
    """A number the prose quotes, by its marker's name: offset-PART-BUILD (where
    the drawn class's PART lies in the object on that build), offset-PART-B1-B2
    for two builds' (x86_64's / 32-bit's), minus- before either for its
    negative, and in-part-FIELD-BUILD for where FIELD lies in its own part."""
    found = re.fullmatch(r"(minus-)?offset-([a-z0-9_]+)-([a-z0-9]+)(?:-([a-z0-9]+))?", name, re.I)
    cls = subject(facts)
    if found:
        sign = -1 if found.group(1) else 1
        values = [sign * part_offset(facts[p], cls, found.group(2)) for p in filter(None, found.group(3, 4))]
        return both(*values) if len(values) == 2 else str(values[0])
    found = re.fullmatch(r"in-part-([a-z0-9_]+)-([a-z0-9]+)", name, re.I)
    if found:
        build = facts[found.group(2)]
        field = next(f for f in layout(build, cls) if f["name"] == found.group(1))
        return str(field["offset"] - model.find_part(build, cls, field["path"])["offset"])
    raise KeyError(name)


def part_offset(build, cls, part):
    """Where part (named in any case, or by its label) lies in a whole object of cls."""
    return model.part_offset(build, cls, part)


# --- What the prose assumes ---------------------------------------------------

def assumptions(text, facts):
    """What each `assumes` marker says of the design, checked against the
    facts: a list of (what, what the builds say instead) for each that fails.
      bases CLASS A B ...   CLASS's bases, in this order, none virtual
      virtuals CLASS f g    the operations in CLASS's tables, destructors included
      thunks CLASS f        the Itanium entries of CLASS that step this: those of f
      alike CLASS b1 b2 ... these builds lay out CLASS alike"""
    words = text.split()
    kind, cls, wanted = words[0], words[1], words[2:]
    build = facts[NARROW]
    if cls not in build["classes"]:
        return [(text, "there is no class %s" % cls)]
    if kind == "bases":
        bases = build["classes"][cls]["bases"]
        got = [b["class"] + (" (virtual)" if b["virtual"] else "") for b in bases]
        return [] if got == wanted else [(text, "its bases are %s" % (", ".join(got) or "none"))]
    if kind == "virtuals":
        got = []
        for table in group_tables(build, cls) + group_tables(facts.get(MICROSOFT, build), cls):
            for entry in table["entries"]:
                if entry.get("method") and entry["method"] not in got:
                    got.append(entry["method"])
        return [] if sorted(got) == sorted(wanted) else [(text, "its tables hold %s" % ", ".join(got))]
    if kind == "thunks":
        got = sorted({e["method"] for t in group_tables(build, cls) for e in t["entries"] if e["kind"] == "thunk"})
        return [] if got == sorted(wanted) else [(text, "its thunks are for %s" % (", ".join(got) or "nothing"))]
    if kind == "alike":
        present = [p for p in wanted if p in facts]
        differ = [p for p in present if places(facts[p], cls) != places(facts[present[0]], cls)]
        return [] if not differ else [(text, "%s lays it out unlike %s" % (", ".join(differ), present[0]))]
    raise ValueError("no assumption '%s'" % kind)


# --- The picture --------------------------------------------------------------

# One colour a part, in the order the parts lie in the object; the class's own fields get theirs too.
COLOURS = ("#fde2b8", "#c9e4f6", "#d8f0c8", "#f3d0e8", "#e8e0c8", "#d0d8f0")


# The builds the picture draws: 32-bit x86, where the program is built in both ABIs.
PICTURE_BUILDS = (NARROW, TARGET, MICROSOFT)
SYSTEMS = {NARROW: "Linux", TARGET: "Windows", MICROSOFT: "Windows"}
ABIS = {"itanium": "Itanium ABI", "microsoft": "Microsoft ABI"}


def picture_label(build, name, field):
    """A field as the picture writes it: as field_label() does, and a field of a
    class that is more than one part with its part's label."""
    part = model.find_part(build, name, field["path"])
    label = model.part_label(build, name, part)
    if field["kind"] == "field" and label != part["class"]:
        return "%s (%s)" % (field["name"], label)
    return field_label(build, field, name)


def picture_objects(facts, name):
    """The objects the picture draws: one a layout of name among the 32-bit
    builds, each with its builds and its title."""
    groups = columns(facts, name, [p for p in PICTURE_BUILDS if p in facts])
    abis = [{facts[p]["abi"] for p in members} for members in groups]
    objects = []
    for k, members in enumerate(groups):
        title = "both ABIs" if len(abis[k]) > 1 else ABIS.get(next(iter(abis[k])), next(iter(abis[k])))
        # Two layouts of one ABI are told apart by their systems.
        if any(abis[k] & other for j, other in enumerate(abis) if j != k):
            systems = []
            for member in members:
                if SYSTEMS.get(member, member) not in systems:
                    systems.append(SYSTEMS.get(member, member))
            title = "%s, %s" % (" and ".join(systems), title)
        objects.append(("object" if k == 0 else "object%d" % (k + 1), members, title))
    return objects


def render_dot(facts, path="pictures/dog.dot", made_from="the built programs"):
    """The diagram of the drawn class on 32-bit x86: the object once for each
    layout that the builds give it, an arrow from each table pointer to the
    entry it points at, the Itanium tables on one side and Microsoft's on the
    other, and where each entry that is reached through a part other than the
    first leads. path and made_from name the file in its first line."""
    name = subject(facts)
    objects = picture_objects(facts, name)
    order = []
    for _, members, _ in objects:
        for field in layout(facts[members[0]], name):
            if tuple(field["path"]) not in order:
                order.append(tuple(field["path"]))
    colour = {part: COLOURS[k % len(COLOURS)] for k, part in enumerate(order)}

    def cell(text, port="", color=""):
        port = ' PORT="%s"' % port if port else ""
        color = ' BGCOLOR="%s"' % color if color else ""
        return "<TR><TD ALIGN=\"LEFT\"%s%s>%s</TD></TR>" % (port, color, text.replace("&", "&amp;")
                                                            .replace("<", "&lt;").replace(">", "&gt;"))

    def table(node, rows):
        return "    %s [label=<<TABLE BORDER=\"0\" CELLBORDER=\"1\" CELLSPACING=\"0\">%s</TABLE>>];" % (
            node, "".join(rows))

    graph = re.sub(r"\.dot$", "", path.rsplit("/", 1)[-1])
    lines = ["// %s - written by script/readme from %s; do not edit." % (path, made_from),
             "digraph %s {" % (graph if re.fullmatch(r"[A-Za-z_]\w*", graph) else '"%s"' % graph),
             "    rankdir=LR;", "    node [shape=plaintext, fontname=\"Helvetica\"];",
             "    edge [fontname=\"Helvetica\", fontsize=10];"]
    for node, members, title in objects:
        build = facts[members[0]]
        rows = [cell("a %s, 32-bit x86 (%s)" % (name, title), color="#dddddd")]
        for k, field in enumerate(layout(build, name)):
            rows.append(cell("%d: %s" % (field["offset"], picture_label(build, name, field)), "f%d" % k,
                             colour[tuple(field["path"])]))
        rows.append(cell("%d: end" % build["classes"][name]["size"]))
        lines.append(table(node, rows))
    # The layouts one above the other, between the two ABIs' tables.
    if len(objects) > 1:
        lines.append("    {rank=same; %s;}" % "; ".join(node for node, _, _ in objects))

    # Each table once, however many builds hold it as it is drawn: a node a
    # table, with the builds (and so the objects) whose pointers point into it.
    nodes, drawn = [], {}
    for preset in [p for p in PICTURE_BUILDS if p in facts]:
        build = facts[preset]
        microsoft = build["abi"] == "microsoft"
        found = group_tables(build, name)
        if microsoft:
            found = sorted(found, key=lambda t: t["points"][0]["offset"] or 0)
        for one in found:
            key = (build["abi"], one["name"], tuple(entry_text(e) for e in one["entries"]))
            if key not in drawn:
                kind = "ms" if microsoft else "itanium"
                count = sum(1 for n in nodes if n["kind"] == kind)
                node = "ms%d" % count if microsoft else "itanium" if not count else "itanium%d" % (count + 1)
                drawn[key] = {"node": node, "kind": kind, "table": one, "build": build, "presets": []}
                nodes.append(drawn[key])
            drawn[key]["presets"].append((preset, one))
    builds_apart = len({tuple(p for p, _ in n["presets"]) for n in nodes if n["kind"] == "itanium"}) > 1
    for found in nodes:
        one = found["table"]
        title = "%s: %s" % (ABIS[found["build"]["abi"]], one["name"])
        if found["kind"] == "itanium" and builds_apart:
            title += " (%s)" % ", ".join(SYSTEMS.get(p, p) for p, _ in found["presets"])
        rows = [cell(title, color="#dddddd")]
        for k, entry in enumerate(one["entries"]):
            kind, what = entry_text(entry)
            if found["kind"] == "ms" and entry["kind"] == "type info":
                what += " (part at %d)" % entry["offset"]
            rows.append(cell("[%d] %s: %s" % (k, kind, what), ("s%d" if found["kind"] == "ms" else "i%d") % k))
        lines.append(table(found["node"], rows))

    # Each table pointer of each object to the entry it points at, in each
    # table of each build the object stands for. Itanium on the left, Microsoft
    # on the right: the left side's edges are written back to front (dir=back),
    # so that they point away from the object.
    edges = []
    for node, members, _ in objects:
        vptrs = {f["offset"]: "f%d" % k for k, f in enumerate(layout(facts[members[0]], name)) if f["kind"] == "vptr"}
        for found in nodes:
            for preset, one in found["presets"]:
                if preset not in members:
                    continue
                for point in one["points"]:
                    if point["offset"] not in vptrs:
                        continue
                    if found["kind"] == "ms":
                        edge = "    %s:%s -> %s:s%d [label=\"vfptr\"];" % (
                            node, vptrs[point["offset"]], found["node"], point["entry"])
                    else:
                        edge = "    %s:i%d -> %s:%s [dir=back, label=\"vptr\"];" % (
                            found["node"], point["entry"], node, vptrs[point["offset"]])
                    if edge not in edges:
                        edges.append(edge)
    lines += edges
    # Where an entry that steps this leads, and where a Microsoft entry reached
    # through a part past the start leads without a step.
    for found in nodes:
        one, build = found["table"], found["build"]
        if found["kind"] == "itanium":
            for i, entry in enumerate(one["entries"]):
                if entry["kind"] == "thunk":
                    method = "%sm%d" % (found["node"], i)
                    lines.append("    %s [label=\"%s\\nthis = the %s\", shape=box, style=rounded];" % (
                        method, short(entry["function"]), name))
                    lines.append("    %s -> %s:i%d [dir=back, label=\"the thunk: %s\"];" % (
                        method, found["node"], i, entry_text(entry)[1].split(",")[0]))
            continue
        at = one["points"][0]["offset"]
        if not at:
            continue
        for k, entry in enumerate(one["entries"]):
            method = "%sm%d" % (found["node"], k)
            if entry["kind"] == "function":
                lines.append("    %s [label=\"%s\\nthis = the %s part\", shape=box, style=rounded];" % (
                    method, short(entry["function"]), part_at(build, name, at)))
                lines.append("    %s:s%d -> %s [label=\"no step back\"];" % (found["node"], k, method))
            elif entry["kind"] == "thunk":
                lines.append("    %s [label=\"%s\\nthis = the %s\", shape=box, style=rounded];" % (
                    method, short(entry["function"]), name))
                lines.append("    %s:s%d -> %s [label=\"the adjustor: %s\"];" % (
                    found["node"], k, method, entry_text(entry)[1].split(",")[0]))
    lines.append("}")
    return "\n".join(lines) + "\n"


ASSUMES = re.compile(r"<!-- assumes: (.+?) -->")
# Markdown shows a code span as it is: a marker quoted in one is prose, not a marker.
CODE_SPAN = re.compile(r"(`+)(?!`).*?(?<!`)\1(?!`)")


def rereads(text, facts):
    """One line for each section of the README whose `assumes` markers the
    builds contradict: its heading, what it assumes and what the builds say."""
    found, order, heading = {}, [], "the README's opening"
    for line in text.splitlines():
        if line.startswith("#"):
            heading = line.lstrip("#").strip()
        for marker in ASSUMES.finditer(CODE_SPAN.sub("", line)):
            for what, instead in assumptions(marker.group(1), facts):
                if heading not in found:
                    found[heading] = []
                    order.append(heading)
                found[heading].append("it assumes %s, but %s" % (what, instead))
    return ['re-read "%s": %s' % (heading, "; ".join(found[heading])) for heading in order]


# --- A variant's page ---------------------------------------------------------

def _entries_by_method(build, name):
    """(part, method, variant) -> entry, over every table of name that a part's pointer reads."""
    found = {}
    for table in group_tables(build, name):
        for point in table["points"]:
            part = part_at(build, name, point["offset"])
            for k in range(point["entry"], len(table["entries"])):
                entry = table["entries"][k]
                if entry["kind"] in ("offset", "type info"):
                    break
                found[(part, entry.get("method", entry["kind"]), entry.get("variant", ""))] = entry
    return found


def codiff(before, after, name):
    """What differs between two builds of one program's classes, as codiff compares
    two builds: the size, each part and field that moved, came or went, and each
    table entry that gained or lost a step back, or came or went."""
    lines = []
    size = (before["classes"][name]["size"], after["classes"][name]["size"])
    if size[0] != size[1]:
        lines.append("`sizeof(%s)` %d -> %d" % (name, size[0], size[1]))
    def placed(build):
        return {tuple(p["path"]): (model.part_label(build, name, p), p["offset"])
                for p in model.parts(build, name)[1:]}

    old_parts, new_parts = placed(before), placed(after)
    for path in list(old_parts) + [p for p in new_parts if p not in old_parts]:
        if path not in new_parts:
            lines.append("the `%s` part is gone (was at %s)" % old_parts[path])
        elif path not in old_parts:
            lines.append("a `%s` part at %s" % new_parts[path])
        elif old_parts[path][1] != new_parts[path][1]:
            lines.append("the `%s` part moved %s -> %s" % (new_parts[path][0], old_parts[path][1], new_parts[path][1]))

    def fields(build):
        return {field_key(f): (f, part_name(build, name, f)) for f in layout(build, name)}

    old, new = fields(before), fields(after)
    for key in list(old) + [k for k in new if k not in old]:
        part = (new.get(key) or old.get(key))[1]
        shown = "%s's %s" % (part, key[1] if key[1] in ("vptr", "vbptr", "vtordisp") else "`%s`" % key[2])
        if key not in new:
            lines.append("%s is gone (was at %d)" % (shown, old[key][0]["offset"]))
        elif key not in old:
            lines.append("%s is new, at %d (%d bytes)" % (shown, new[key][0]["offset"], new[key][0]["size"]))
        elif old[key][0]["offset"] != new[key][0]["offset"]:
            lines.append("%s moved %d -> %d" % (shown, old[key][0]["offset"], new[key][0]["offset"]))
    old_entries, new_entries = _entries_by_method(before, name), _entries_by_method(after, name)
    for key in list(old_entries) + [k for k in new_entries if k not in old_entries]:
        part, method, variant = key
        shown = "the `%s` part's `%s`%s" % (part, method, " (%s)" % variant if variant else "")
        if key not in new_entries:
            lines.append("%s entry is gone" % shown)
        elif key not in old_entries:
            lines.append("%s entry is new: %s" % (shown, entry_text(new_entries[key])[1]))
        elif (old_entries[key]["kind"] == "thunk") != (new_entries[key]["kind"] == "thunk"):
            lines.append("%s entry %s a step back: %s" % (
                shown, "gained" if new_entries[key]["kind"] == "thunk" else "lost", entry_text(new_entries[key])[1]))
        elif entry_text(old_entries[key]) != entry_text(new_entries[key]):
            lines.append("%s entry steps otherwise: %s (was %s)" % (
                shown, entry_text(new_entries[key])[1], entry_text(old_entries[key])[1]))
    def sizes(build):
        """Each table's number of entries, by the labels of the parts whose pointers read it."""
        return {" and ".join(sorted({part_at(build, name, p["offset"]) for p in t["points"]})): len(t["entries"])
                for t in group_tables(build, name)}

    old_sizes, new_sizes = sizes(before), sizes(after)
    if old_sizes != new_sizes:
        if len(old_sizes) == len(new_sizes) == 1:
            lines.append("its table of %d entries (was %d)" % (list(new_sizes.values())[0], list(old_sizes.values())[0]))
        else:
            for part, count in new_sizes.items():
                if part not in old_sizes:
                    lines.append("the %s part's table of %d entries is new" % (part, count))
                elif old_sizes[part] != count:
                    lines.append("the %s part's table of %d entries (was %d)" % (part, count, old_sizes[part]))
            lines += ["the %s part's table is gone (was %d entries)" % (part, count)
                      for part, count in old_sizes.items() if part not in new_sizes]
    return lines


def render_catalogue(catalogue):
    """The catalogue as the README lists it: each variant's page, and the first
    sentence of what to notice."""
    rows = ["| Variant | What to notice |", "|---|---|"]
    for name, note in catalogue:
        first = " ".join(note.split())
        first = re.split(r"(?<=[.!?])\s", first, maxsplit=1)[0]
        rows.append("| [`%s`](variants/%s.md) | %s |" % (name, name, first))
    return "\n".join(rows)


PAGE_BUILDS = (("default", "x86_64 Linux"), ("m32", "32-bit Linux"), ("mingw", "the target (Itanium ABI)"),
               ("msabi", "the target (Microsoft's ABI)"))


def render_page(name, note, change, facts, as_they_are):
    """A variant's page: what to notice, the change, line 8 on each build, the
    drawn class in memory with its picture (variants/NAME.svg, drawn from
    render_dot's variants/NAME.dot), its tables, the second call traced side by side, and
    what differs from the classes as they are, build by build."""
    cls = subject(facts)
    lines = ["<!-- variants/%s.md - written by script/readme from the builds of variants/%s.patch; do not edit. -->"
             % (name, name), "", "# Variant: %s" % name, "", note.strip(), "",
             "Apply it to the classes with `git apply variants/%s.patch`, then `script/readme` and `script/test`;"
             " the test command builds and checks it on every build as it is." % name, "",
             "## The change", "", "```diff", change.strip("\n"), "```", "",
             "## Line 8 on each build", "", "| Build | Line 8, as main passes it to printf | Difference |",
             "|---|---|---|"]
    for preset, title in PAGE_BUILDS:
        trace = facts[preset].get("trace") or {}
        values = trace.get("line8")
        if values:
            lines.append("| %s | `%s %s` | %d |" % (title, hexa(values[0], is_windows(trace)),
                                                  hexa(values[1], is_windows(trace)), values[0] - values[1]))
    lines += ["", "## A %s in memory" % cls, "",
              "![A %s in memory on 32-bit x86, as each ABI lays it out, and the entry each of its table pointers"
              " points at](%s.svg)" % (cls, name), "", render_memory(facts), "", render_fields(facts), "",
              "## Its tables", "", render_tables(facts), "",
              "## The second `whoAmI`, side by side", "", render_side_by_side(facts), "",
              "## What differs from the classes as they are", ""]
    for preset, title in PAGE_BUILDS:
        found = codiff(as_they_are[preset], facts[preset], cls) if preset in as_they_are else []
        found += new_classes(as_they_are.get(preset), facts[preset])
        lines.append("- %s: %s" % (title, "; ".join(found) if found else "nothing"))
    return "\n".join(lines) + "\n"


def new_classes(before, after):
    """Each class that after has and before lacks: its size and where its parts lie."""
    if before is None:
        return []
    found = []
    for name in sorted(set(after["classes"]) - set(before["classes"])):
        placed = ", ".join("`%s` at %d" % (model.part_label(after, name, p), p["offset"])
                           for p in model.parts(after, name)[1:] if p["offset"] is not None)
        found.append("a new class `%s`, %d bytes%s" % (name, after["classes"][name]["size"],
                                                       ": " + placed if placed else ""))
    return found
