"""script/demo/print_text.py - the README's generated blocks, from the builds' facts: its output, the
object in memory, the fields, the tables, the thunks, the calls side by side, the mistakes.
"""

import re

from demo import builds, model, print_calls


def render_output(facts):
    return "\n".join("    " + line for line in facts[builds.WIDE]["output"].splitlines())


def field_label(build, field, name):
    if field["kind"] in ("vptr", "vbptr", "vtordisp"):
        return "%s (%s)" % (field["kind"], builds.part_name(build, name, field))
    return field["name"]


def memory_column(build, name, title):
    """One column of the memory picture: a box a field, its offsets at the edges,
    and the pointers to the object and its parts where each of them points."""
    fields, size = builds.layout(build, name), build["classes"][name]["size"]
    views = {}
    for part, at in builds.parts(build["classes"], name):
        views.setdefault(at, []).append(part + "*")
    names = {at: ", ".join(kinds) for at, kinds in views.items()}
    width = max(len(n) for n in names.values())
    texts = []
    for i, field in enumerate(fields):
        following = fields[i + 1]["offset"] if i + 1 < len(fields) else size
        padded = following > field["offset"] + field["size"]
        texts.append(field_label(build, field, name) + (" | pad" if padded else ""))
    box = max([len(t) for t in texts] + [14])
    lines = [title]
    for field, text in zip(fields, texts):
        arrow = "%-*s ->" % (width, names[field["offset"]]) if field["offset"] in names else ""
        lines.append("%-*s +%s+ %d" % (width + 3, arrow, "-" * (box + 2), field["offset"]))
        lines.append("%-*s | %-*s |" % (width + 3, "", box, text))
    lines.append("%-*s +%s+ %d" % (width + 3, "", "-" * (box + 2), size))
    return lines


def render_memory(facts, name=None):
    """The object of class name (the drawn class by default) in memory, a
    column for each layout that the builds of facts give it."""
    name = name or builds.subject(facts)
    groups = builds.columns(facts, name, [builds.WIDE, builds.NARROW, builds.TARGET, builds.MICROSOFT])
    drawn = [memory_column(facts[members[0]], name, builds.column_title(members)) for members in groups]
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


# The README's names of the builds in the fields table's heads.
FIELD_TITLES = {"default": "x86_64", "m32": "x86", "mingw": "the target", "msabi": "x86, Microsoft ABI"}


def render_fields(facts, name=None, titles=None):
    """The fields of class name (the drawn class by default): a row a field, a
    column for each layout that the builds of facts give it, headed by the
    builds' names in titles (the README's by default)."""
    name = name or builds.subject(facts)
    groups = builds.columns(facts, name, [builds.WIDE, builds.NARROW, builds.TARGET])
    if builds.MICROSOFT in facts:
        groups.append([builds.MICROSOFT])
    if titles is None:
        heads = [" and ".join(FIELD_TITLES[m] for m in g) if g != [builds.NARROW, builds.TARGET] else "x86"
                 for g in groups]
    else:
        heads = [", ".join(titles.get(m, m) for m in g) for g in groups]
    rows = ["| Field | Part | %s |" % " | ".join(heads), "|---|---|%s" % ("---|" * len(groups))]
    keys = {}
    for members in groups:
        for field in builds.layout(facts[members[0]], name):
            keys.setdefault(builds.field_key(field), builds.part_name(facts[members[0]], name, field))
    for (path, kind, field_name), part in keys.items():
        cells = []
        for members in groups:
            found = [f["offset"] for f in builds.layout(facts[members[0]], name)
                     if builds.field_key(f) == (path, kind, field_name)]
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
    if kind == "null":
        return (method, "0: the class is abstract, no call reaches it here")
    if kind == "thunk":
        return (method, "%s, then %s" % (", ".join(thunk_steps(entry)), builds.short(entry["function"])))
    return (method, builds.short(entry["function"]))


def itanium_group(build, name):
    found = builds.group_tables(build, name)
    return found[0] if found else None


# The Itanium builds whose entries the tables picture writes side by side, and their names there.
ITANIUM_NAMES = ((builds.WIDE, "x86_64"), (builds.NARROW, "32-bit Linux"), (builds.TARGET, "the target"))


def render_tables(facts, name=None):
    """The tables of class name (the drawn class by default): the Itanium ABI's
    group on the left, x86_64's and 32-bit's entries in one where they agree
    and the target's beside them where it differs from 32-bit Linux's, and each
    Microsoft table on the right, beside the Itanium entry its part's pointer
    points at. A build that facts lack is left out; so is a side that none has."""
    name = name or builds.subject(facts)
    found = {p: itanium_group(facts[p], name) for p, _ in ITANIUM_NAMES if p in facts}
    found = {p: g for p, g in found.items() if g}
    # The parts are named as 32-bit Linux's pointers lie, or the first Itanium build's that is here.
    labelled = next((p for p in (builds.NARROW, builds.TARGET, builds.WIDE) if p in found), None)
    texts = lambda group: [entry_text(e) for e in group["entries"]] if group else None  # noqa: E731
    shown = [p for p in (builds.WIDE, builds.NARROW) if p in found]
    # The target beside them where its entries differ from 32-bit Linux's.
    if builds.TARGET in found and texts(found[builds.TARGET]) != texts(found.get(builds.NARROW)):
        shown.append(builds.TARGET)
    groups = [found[p] for p in shown]
    reference = found[labelled] if labelled else None
    left, entries = [], 0
    if groups and len({len(g["entries"]) for g in groups}) == 1:
        marks = {p["entry"]: builds.part_at(facts[labelled], name, p["offset"]) + " ->"
                 for p in reference["points"]}
        for i, entry in enumerate(zip(*(g["entries"] for g in groups))):
            written = [entry_text(e) for e in entry]
            left.append((marks.get(i, ""), i, written[0][0], builds.several([what for _, what in written])))
        entries = len(groups[0]["entries"])
    elif groups:
        marks = {p["entry"]: builds.part_at(facts[labelled], name, p["offset"]) + " ->" for p in reference["points"]}
        left = [(marks.get(i, ""), i) + entry_text(e) for i, e in enumerate(reference["entries"])]
        entries = len(reference["entries"])
    mark_width = max([len(m) for m, *_ in left] + [9])
    kind_width = max([len(k) for _, _, k, _ in left] + [13])
    # "[10]" and on take a column as wide as the widest index.
    index_width = len("[%d]" % (len(left) - 1))
    left_lines = ["%*s %-*s %-*s  %s" % (mark_width, m, index_width, "[%d]" % i, kind_width, k, v)
                  for m, i, k, v in left]

    right_lines = [""] * len(left_lines)
    ms = [t for t in facts[builds.MICROSOFT]["tables"] if t["class"] == name] if builds.MICROSOFT in facts else []
    sizes = sorted({len(t["entries"]) for t in ms})
    # Each Microsoft table beside the Itanium entry its part's vptr points at.
    itanium_points = {}
    for point in reference["points"] if reference else []:
        itanium_points[builds.part_at(facts[labelled], name, point["offset"])] = point["entry"]
    ms_kind = max([len(entry_text(e)[0]) for t in ms for e in t["entries"]] + [9])
    ms_number = max([len("[%d]" % (len(t["entries"]) - 1)) for t in ms] + [3])
    # A part that the Itanium side marks nowhere still has its mark aligned.
    ms_mark = max([mark_width] + [len(builds.part_at(facts[builds.MICROSOFT], name, t["points"][0]["offset"])) + 3
                                  for t in ms])
    extra = []
    for table in sorted(ms, key=lambda t: t["points"][0]["offset"] or 0):
        part = builds.part_at(facts[builds.MICROSOFT], name, table["points"][0]["offset"])
        at = itanium_points.get(part, None)
        block = []
        for k, entry in enumerate(table["entries"]):
            kind, what = entry_text(entry)
            if entry["kind"] == "type info":
                kind = "type info"
            mark = part + " ->" if k == 1 else ""
            block.append("%*s %-*s %-*s  %s" % (ms_mark, mark, ms_number, "[%d]" % k, ms_kind, kind, what))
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
        # A blank line between blocks, and none above the first where the left side is empty.
        gap = [""] if left_lines else []
        left_lines += [""] * (len(block) + len(gap))
        right_lines += gap + block
    width = max([len(line) for line in left_lines] + [len("Itanium ABI: g++, mingw-w64")]) + 4
    if not ms:
        count = "not built here" if builds.MICROSOFT not in facts else "no table in the program"
    elif len(sizes) == 1:
        count = "a table of %d entries a part" % sizes[0]
    else:
        # Tables of different sizes, each named by the part whose vfptr points at it.
        count = "a table a part: " + ", ".join(
            "%s %d entries" % (builds.part_at(facts[builds.MICROSOFT], name, t["points"][0]["offset"]),
                               len(t["entries"])) for t in sorted(ms, key=lambda t: t["points"][0]["offset"] or 0))
    head = ["%-*s%s" % (width, "Itanium ABI: g++, mingw-w64", "Microsoft ABI: the msabi build"),
            "%-*s%s" % (width, "one group of %d entries" % entries if groups else
                        "not built here" if not any(p in facts for p, _ in ITANIUM_NAMES)
                        else "no table in the program", count)]
    if len(groups) == 3 or (len(groups) == 2 and shown != [builds.WIDE, builds.NARROW]):
        head.append("where they differ: %s" % " / ".join(dict(ITANIUM_NAMES)[p] for p in shown))
    head.append("")
    return "\n".join(("    " + line).rstrip() for line in head + [
        "%-*s%s" % (width, l, r) for l, r in zip(left_lines, right_lines)])


def render_thunks(facts, name=None):
    """Each Itanium entry of class name (the drawn class by default) that steps
    `this`, on each build of facts: what it does, its instructions, and where
    the build's calling convention passes `this`."""
    name = name or builds.subject(facts)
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
            # A destructor's two entries each have a thunk of one name: which it reaches.
            which = " (%s)" % entry["variant"] if entry.get("variant") else ""
            rows.append("| %s | `%s`%s | %s, then `%s` | %s | %s |" % (
                title, entry["symbol"], which, ", ".join(thunk_steps(entry)), builds.short(entry["function"]),
                " then ".join("`%s`" % line for line in code), this))
    return "\n".join(rows)


def render_builds(facts):
    differences = " | ".join(str(builds.difference(facts[p]))
                             for p in (builds.WIDE, builds.NARROW, builds.TARGET, builds.MICROSOFT))
    return "\n".join([
        "| | x86_64 Linux | 32-bit Linux | Windows target | Microsoft's ABI |",
        "|---|---|---|---|---|",
        "| line ends | LF | LF | CR LF (the C runtime adds the CR) | CR LF |",
        "| an address on line 8 | glibc's `%p`: `0x` and up to 12 hex digits | `0x` and 8 hex digits"
        " | 8 upper-case hex digits, zero-filled, no prefix | the same |",
        "| line 8's difference | %s |" % differences])


def render_side_by_side(facts):
    """The last call of the target's two ABIs, side by side (script/trace_report.py prints it)."""
    return print_calls.side_by_side([("script/trace mingw, Itanium ABI", facts[builds.TARGET]),
                                      ("script/trace msabi, Microsoft's ABI", facts[builds.MICROSOFT])])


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
    tables = builds.group_tables(build, name)
    if build["abi"] == "microsoft":
        for table in tables:
            if builds.part_at(build, name, table["points"][0]["offset"]) == part:
                for k, entry in enumerate(table["entries"]):
                    if entry.get("method") == method:
                        return k
        return None
    group = tables[0]
    for point in group["points"]:
        if builds.part_at(build, name, point["offset"]) != part:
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
    for table in builds.group_tables(build, name):
        for point in table["points"]:
            if builds.part_at(build, name, point["offset"]) == part and point["entry"] < len(table["entries"]):
                entry = table["entries"][point["entry"]]
                return (point["entry"], entry.get("function", entry["kind"]))
    return None


def pointed(build, name, part):
    """(entries, number) of the table that name's part's table pointer points
    into, and the entry it points at; None where the part has no pointer."""
    for table in builds.group_tables(build, name):
        for point in table["points"]:
            if builds.part_at(build, name, point["offset"]) == part and point["entry"] < len(table["entries"]):
                return table["entries"], point["entry"]
    return None


def misread_slot(facts, preset, name, part, other, method):
    """(number, function) of the entry that a call of method through other's
    table reads when the pointer holds part's address instead: part's table,
    as far past its pointer as method sits past other's. None where that lies
    outside part's own slots."""
    build = facts[preset]
    here, there, slot = pointed(build, name, part), pointed(build, name, other), slot_of(
        facts, preset, name, other, method)
    if here is None or there is None or slot is None:
        return None
    entries, at = here
    k = at + slot - there[1]
    if k >= len(entries) or any(e["kind"] in ("offset", "type info") for e in entries[at:k + 1]):
        return None
    return (k, entries[k].get("function") or entries[k]["kind"])


def fill(text, facts, column=None):
    """The numbers a mistake's words name: {dog} is sizeof(Dog), x86_64's /
    32-bit's (or the column's build's alone), {sanitizers:dog} one column's,
    {slot:PART:METHOD} the entry where the drawn class's PART reads METHOD and
    {first:PART} the one its table pointer points at, with its function,
    {misread:PART:OTHER:METHOD} the one a call of METHOD through OTHER's table
    reads from PART's, with its function, in the Itanium ABI ({msslot:...},
    {msfirst:...}, {msmisread:...} in Microsoft's)."""
    presets = dict(MISTAKE_COLUMNS)
    name = builds.subject(facts)
    missing = []

    def size(found):
        where, key = found.group(1), found.group(2)
        # A class by its name, or one in a namespace by its own where no other class has it.
        named = [c for c in facts[builds.NARROW]["classes"] if c.lower() == key] or \
            [c for c in facts[builds.NARROW]["classes"] if c.split("::")[-1].lower() == key]
        cls = named[0] if len(named) == 1 else None
        if cls is None:
            missing.append(found.group(0))
            return found.group(0)
        if where or column:
            return str(facts[presets[where or column]]["classes"][cls]["size"])
        return builds.both(facts[builds.WIDE]["classes"][cls]["size"], facts[builds.NARROW]["classes"][cls]["size"])

    def slot(found):
        abi, part, method = found.group(1), found.group(2), found.group(3)
        preset = builds.MICROSOFT if abi.startswith("ms") else builds.NARROW
        # The part as the tables label it (a class in a namespace with its namespace).
        try:
            part = model.part_label(facts[preset], name, model.find_part(facts[preset], name, part))
        except KeyError:
            missing.append(found.group(0))
            return "[?]"
        if abi.endswith("first") or abi.endswith("misread"):
            def find(preset):
                if abi.endswith("first"):
                    return first_slot(facts, preset, name, part)
                return misread_slot(facts, preset, name, part, *method.split(":"))
            at = find(preset) if abi.endswith("first") or ":" in (method or "") else None
            if at is None:
                missing.append(found.group(0))
                return "[?]"
            shown = "[%d] `%s`" % (at[0], builds.short(at[1]))
            wide = find(builds.WIDE) if preset == builds.NARROW else at
            if wide is not None and wide != at:
                shown = "[%s] `%s`" % (builds.both(wide[0], at[0]), builds.short(at[1]))
            return shown
        at = slot_of(facts, preset, name, part, method)
        if at is None:
            missing.append(found.group(0))
            return "[?]"
        if preset == builds.NARROW and slot_of(facts, builds.WIDE, name, part, method) != at:
            return "[%s]" % builds.both(slot_of(facts, builds.WIDE, name, part, method), at)
        return "[%d]" % at

    text = re.sub(r"\{(msslot|slot|msfirst|first|msmisread|misread):(\w+)(?::(~?\w+(?::~?\w+)?))?\}", slot, text)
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
