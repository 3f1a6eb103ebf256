"""script/demo/print_dot.py - the picture of the drawn class and its tables, as Graphviz's dot source.
"""

import re

from demo import builds, model, print_text


# One colour a part, in the order the parts lie in the object; the class's own fields get theirs too.
COLOURS = ("#fde2b8", "#c9e4f6", "#d8f0c8", "#f3d0e8", "#e8e0c8", "#d0d8f0")


# The builds the picture draws: 32-bit x86, where the program is built in both ABIs.
PICTURE_BUILDS = (builds.NARROW, builds.TARGET, builds.MICROSOFT)


SYSTEMS = {builds.NARROW: "Linux", builds.TARGET: "Windows", builds.MICROSOFT: "Windows"}


ABIS = {"itanium": "Itanium ABI", "microsoft": "Microsoft ABI"}


def picture_label(build, name, field):
    """A field as the picture writes it: as field_label() does, and a field of a
    class that is more than one part with its part's label."""
    part = model.find_part(build, name, field["path"])
    label = model.part_label(build, name, part)
    if field["kind"] == "field" and label != part["class"]:
        return "%s (%s)" % (field["name"], label)
    return print_text.field_label(build, field, name)


def picture_objects(facts, name):
    """The objects the picture draws: one a layout of name among the 32-bit
    builds, each with its builds and its title."""
    groups = builds.columns(facts, name, [p for p in PICTURE_BUILDS if p in facts])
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


def render_dot(facts, path="pictures/dog.dot", made_from="the built programs", name=None, by="script/readme"):
    """The diagram of class name (the drawn class by default) on 32-bit x86:
    the object once for each layout that the builds give it, an arrow from each
    table pointer to the entry it points at, the Itanium tables on one side and
    Microsoft's on the other, and where each entry that is reached through a
    part other than the first leads. path, by and made_from name the file and
    what wrote it in its first line."""
    name = name or builds.subject(facts)
    objects = picture_objects(facts, name)
    order = []
    for _, members, _ in objects:
        for field in builds.layout(facts[members[0]], name):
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
    lines = ["// %s - written by %s from %s; do not edit." % (path, by, made_from),
             "digraph %s {" % (graph if re.fullmatch(r"[A-Za-z_]\w*", graph) else '"%s"' % graph),
             "    rankdir=LR;", "    node [shape=plaintext, fontname=\"Helvetica\"];",
             "    edge [fontname=\"Helvetica\", fontsize=10];"]
    for node, members, title in objects:
        build = facts[members[0]]
        rows = [cell("a %s, 32-bit x86 (%s)" % (name, title), color="#dddddd")]
        for k, field in enumerate(builds.layout(build, name)):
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
        found = builds.group_tables(build, name)
        if microsoft:
            found = sorted(found, key=lambda t: t["points"][0]["offset"] or 0)
        for one in found:
            key = (build["abi"], one["name"], tuple(print_text.entry_text(e) for e in one["entries"]))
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
            kind, what = print_text.entry_text(entry)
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
        vptrs = {f["offset"]: "f%d" % k for k, f in enumerate(builds.layout(facts[members[0]], name))
                 if f["kind"] == "vptr"}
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
                        method, builds.short(entry["function"]), name))
                    lines.append("    %s -> %s:i%d [dir=back, label=\"the thunk: %s\"];" % (
                        method, found["node"], i, print_text.entry_text(entry)[1].split(",")[0]))
            continue
        at = one["points"][0]["offset"]
        if not at:
            continue
        for k, entry in enumerate(one["entries"]):
            method = "%sm%d" % (found["node"], k)
            if entry["kind"] == "function":
                lines.append("    %s [label=\"%s\\nthis = the %s part\", shape=box, style=rounded];" % (
                    method, builds.short(entry["function"]), builds.part_at(build, name, at)))
                lines.append("    %s:s%d -> %s [label=\"no step back\"];" % (found["node"], k, method))
            elif entry["kind"] == "thunk":
                lines.append("    %s [label=\"%s\\nthis = the %s\", shape=box, style=rounded];" % (
                    method, builds.short(entry["function"]), name))
                lines.append("    %s:s%d -> %s [label=\"the adjustor: %s\"];" % (
                    found["node"], k, method, print_text.entry_text(entry)[1].split(",")[0]))
    lines.append("}")
    return "\n".join(lines) + "\n"
