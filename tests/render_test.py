"""tests/render_test.py - the README's blocks and picture follow the facts of the builds, whatever the classes.

The fixtures are facts that script/facts.py read from real builds: of the
classes as they are (facts-as-they-are.json), with the drawn class's two bases
declared the other way round (facts-bases-swapped.json), and with its second
base virtual (facts-virtual-base.json, the builds of variants/virtual-base.patch),
which Microsoft's ABI lays out otherwise than the Itanium ABI does. A test that
needs another design changes a copy of them as a compiler would have.

The tests name no class, part, field or method of the demonstration: each takes
them from the facts, the drawn class from builds.subject(), its bases from its
parts, a method from the entries its table pointers point at.
"""
import copy
import html
import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The test leaves the source tree as it was: no bytecode of render in script/.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "script"))
from demo import builds, model, print_dot, print_page, print_text, prose  # noqa: E402 (script/demo/)


def fixture(name):
    with open(os.path.join(HERE, "fixtures", "facts-%s.json" % name), encoding="utf-8") as text:
        return json.load(text)


AS_THEY_ARE, SWAPPED, VIRTUAL_BASE = fixture("as-they-are"), fixture("bases-swapped"), fixture("virtual-base")
# A class under both bases of the drawn class (variants/common-base.patch): two
# parts of one class, told apart only by their paths.
COMMON_BASE = fixture("common-base")
with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as text:
    README = text.read()


def bases(facts, preset=builds.NARROW):
    """The drawn class's direct bases, by where they lie in its object."""
    build = facts[preset]
    found = [p for p in model.parts(build, builds.subject(facts)) if len(p["path"]) == 2]
    return [p["class"] for p in sorted(found, key=lambda p: p["offset"])]


def group(build, name):
    """The Itanium table group of name: all its tables in one."""
    table, = builds.group_tables(build, name)
    return table


def method_at(build, name, base):
    """The method of the entry that the table pointer of name's base part points at."""
    at = model.find_part(build, name, base)["offset"]
    table = group(build, name)
    return table["entries"][next(p["entry"] for p in table["points"] if p["offset"] == at)]["method"]


def own_field(build, name, base):
    """The first field (no table pointer) that base's part holds in a whole name."""
    path = model.find_part(build, name, base)["path"]
    return next(f for f in builds.layout(build, name) if f["path"] == path and f["kind"] == "field")


# The drawn class, its first and its second base as the classes are, and the
# method each base's table pointer points at in the drawn class's table.
NAME = builds.subject(AS_THEY_ARE)
FIRST, SECOND = bases(AS_THEY_ARE)
FIRST_METHOD = method_at(AS_THEY_ARE[builds.NARROW], NAME, FIRST)
SECOND_METHOD = method_at(AS_THEY_ARE[builds.NARROW], NAME, SECOND)


def table_lines(text, part):
    """The lines of the tables picture that mark part's table pointer."""
    return [line for line in text.splitlines() if re.search(r"\b%s -> \[" % part, line)]


class DrawnClass(unittest.TestCase):
    def test_is_the_object_main_shows_second_on_line_8(self):
        for facts in (AS_THEY_ARE, SWAPPED):
            trace = facts["m32"]["trace"]
            shown = [c["object"] for c in trace["calls"] if c["object_at"] == trace["line8"][1]]
            self.assertEqual(builds.subject(facts), shown[0])

    def test_without_a_trace_nothing_is_guessed(self):
        facts = copy.deepcopy(AS_THEY_ARE)
        for build in facts.values():
            build.pop("trace", None)
        with self.assertRaises(ValueError):
            builds.subject(facts)


class PartsWhereTheBuildsPutThem(unittest.TestCase):
    def test_memory_marks_each_part_at_its_offset(self):
        for facts in (AS_THEY_ARE, SWAPPED):
            name = builds.subject(facts)
            text = print_text.render_memory(facts)
            lines = text.splitlines()
            second = lines[0].index("32-bit")
            for preset, column in ((builds.WIDE, slice(0, second)), (builds.NARROW, slice(second, None))):
                for part, at in builds.parts(facts[preset]["classes"], name):
                    self.assertTrue(any(re.search(r"%s\*[^+]*-> \+-+\+ %d\b" % (part, at), line[column])
                                        for line in lines), "%s* is not drawn at %d on %s:\n%s" % (part, at, preset, text))

    def test_tables_mark_the_entry_each_vptr_points_at(self):
        for facts in (AS_THEY_ARE, SWAPPED):
            name = builds.subject(facts)
            text = print_text.render_tables(facts)
            group = print_text.itanium_group(facts["m32"], name)
            for point in group["points"]:
                part = builds.part_at(facts["m32"], name, point["offset"])
                self.assertTrue(any("%s -> [%d]" % (part, point["entry"]) in line for line in table_lines(text, part)),
                                "%s's vptr does not mark [%d]:\n%s" % (part, point["entry"], text))

    def test_entries_past_nine_keep_their_columns(self):
        # Three operations of the drawn class's own more, as a compiler appends them
        # to the table its first part's vptr points at: the group passes ten entries.
        facts = copy.deepcopy(COMMON_BASE)
        name = builds.subject(facts)
        for build in facts.values():
            tables = builds.group_tables(build, name)
            table = min(tables, key=lambda t: min(p["offset"] for p in t["points"]))
            first = min(table["points"], key=lambda p: p["offset"])
            end = next((k for k in range(first["entry"], len(table["entries"]))
                        if table["entries"][k]["kind"] in ("offset", "type info")), len(table["entries"]))
            table["entries"][end:end] = [{"kind": "function", "function": "%s::%s()" % (name, m), "method": m}
                                         for m in ("sit", "stay", "roll")]
            for point in table["points"]:
                if point["entry"] > end:
                    point["entry"] += 3
        text = print_text.render_tables(facts)
        self.assertIn("[10]", text)
        width = len(text.splitlines()[0]) - len("Microsoft ABI: the msabi build")
        for side in (slice(0, width), slice(width, None)):
            starts = {re.search(r"\[\d+\] +", line[side]).end() for line in text.splitlines()
                      if re.search(r"\[\d+\]", line[side])}
            self.assertEqual(len(starts), 1, "the entries' kinds start in %s columns:\n%s" % (sorted(starts), text))

    def test_the_entry_that_steps_is_the_one_the_builds_made(self):
        # The method of the base that lies second steps back: swapped, the other one.
        for facts in (AS_THEY_ARE, SWAPPED):
            name = builds.subject(facts)
            method = method_at(facts[builds.NARROW], name, bases(facts)[1])
            other = method_at(facts[builds.NARROW], name, bases(facts)[0])
            self.assertNotEqual(method, other)
            text = print_text.render_tables(facts)
            steps = [line for line in text.splitlines() if "this -= " in line]
            self.assertEqual(len(steps), 1, text)
            self.assertRegex(steps[0], r"\] %s +this -= 16 / 8, then %s::%s" % (method, name, method))
            self.assertIn("non-virtual thunk to %s::%s" % (name, method), print_text.render_thunks(facts))

    def test_line_8_difference_is_each_build_s_own(self):
        for facts in (AS_THEY_ARE, SWAPPED):
            row = print_text.render_builds(facts).splitlines()[-1]
            wanted = [str(facts[p]["trace"]["line8"][0] - facts[p]["trace"]["line8"][1])
                      for p in ("default", "m32", "mingw", "msabi")]
            self.assertEqual(row, "| line 8's difference | %s |" % " | ".join(wanted))


class PartsOfOneClass(unittest.TestCase):
    """A class that is two parts of the drawn one: each part's fields are its own."""

    def twice(self, build, name):
        classes = [p["class"] for p in model.parts(build, name)]
        return [p for p in model.parts(build, name) if classes.count(p["class"]) > 1]

    def test_the_fixture_has_a_class_twice(self):
        build = COMMON_BASE[builds.NARROW]
        self.assertEqual(len(self.twice(build, builds.subject(COMMON_BASE))), 2)

    def test_each_part_has_a_row_for_each_of_its_fields(self):
        name = builds.subject(COMMON_BASE)
        rows = [line for line in print_text.render_fields(COMMON_BASE).splitlines()[2:] if "sizeof" not in line]
        keys = {builds.field_key(f) for build in COMMON_BASE.values() for f in builds.layout(build, name)}
        self.assertEqual(len(rows), len(keys))
        build = COMMON_BASE[builds.NARROW]
        for part in self.twice(build, name):
            label = model.part_label(build, name, part)
            held = [f for f in builds.layout(build, name) if f["path"] == part["path"]]
            self.assertEqual(len([r for r in rows if "| `%s` |" % label in r]), len(held), label)

    def test_labels_and_the_pictures_tell_the_parts_apart(self):
        name = builds.subject(COMMON_BASE)
        build = COMMON_BASE[builds.NARROW]
        labels = [model.part_label(build, name, p) for p in self.twice(build, name)]
        self.assertEqual(len(set(labels)), 2)
        memory = print_text.render_memory(COMMON_BASE)
        for label in labels:
            self.assertIn("vptr (%s)" % label, memory)

    def test_a_change_names_the_part_it_is_of(self):
        name = builds.subject(COMMON_BASE)
        said = print_page.codiff(AS_THEY_ARE[builds.NARROW], COMMON_BASE[builds.NARROW], name)
        build = COMMON_BASE[builds.NARROW]
        for part in self.twice(build, name):
            label = model.part_label(build, name, part)
            self.assertIn("a `%s` part at %d" % (label, part["offset"]), said)


class TargetTablesApart(unittest.TestCase):
    def test_the_target_s_entries_show_beside_the_others_where_they_differ(self):
        facts = copy.deepcopy(AS_THEY_ARE)
        group = print_text.itanium_group(facts["mingw"], NAME)
        for entry in group["entries"]:
            if entry["kind"] == "thunk":
                entry["step"] = -20
            elif entry.get("role") == "offset to top" and entry["value"]:
                entry["value"] = -20
        text = print_text.render_tables(facts)
        self.assertIn("where they differ: x86_64 / 32-bit Linux / the target", text)
        self.assertIn("this -= 16 / 8 / 20, then %s::%s" % (NAME, SECOND_METHOD), text)
        self.assertIn("offset to top  -16 / -8 / -20", text)
        self.assertNotIn("where they differ", print_text.render_tables(AS_THEY_ARE))

    def test_microsoft_tables_of_different_sizes_are_each_named_by_its_part(self):
        facts = copy.deepcopy(AS_THEY_ARE)
        name = builds.subject(facts)
        tables = [t for t in facts["msabi"]["tables"] if t["class"] == name]
        # A second method in the last part's table, as a base with two virtuals has.
        tables[-1]["entries"].append(dict(tables[-1]["entries"][-1]))
        head = print_text.render_tables(facts).splitlines()[1]
        named = ["%s %d entries" % (builds.part_at(facts["msabi"], name, t["points"][0]["offset"]), len(t["entries"]))
                 for t in sorted(tables, key=lambda t: t["points"][0]["offset"])]
        self.assertEqual(len({len(t["entries"]) for t in tables}), 2)
        self.assertTrue(head.endswith("a table a part: " + ", ".join(named)), head)


def with_second_base_destructor(facts):
    """A copy of facts as the compilers lay out the drawn class when its second
    base has a virtual destructor (as clang's and g++'s dumps give it): in the
    Itanium ABI its two entries after the second base's method in the first
    table and, through thunks, before that method in the second part's; in
    Microsoft's one deleting destructor, through an adjustor, before that method
    in the second part's table."""
    facts = copy.deepcopy(facts)
    name, second = builds.subject(facts), bases(facts)[1]
    destructor, function = "~" + name, "%s::~%s()" % (name, name)
    for preset, build in facts.items():
        for table in (t for t in build["tables"] if t["class"] == name):
            entries = table["entries"]
            if build["abi"] == "itanium":
                own = [{"kind": "function", "function": function, "method": destructor, "variant": v}
                       for v in ("complete", "deleting")]
                thunk = next(e for e in entries if e["kind"] == "thunk")
                stepped = [dict(thunk, function=function, method=destructor, variant=v,
                                symbol="non-virtual thunk to " + function) for v in ("complete", "deleting")]
                at = entries.index(thunk)
                table["entries"] = entries[:4] + own + entries[4:at] + stepped + entries[at:]
                for point in table["points"]:
                    point["entry"] += 2 if point["entry"] > 2 else 0
            elif table["part"] == second:
                entries.insert(1, {"kind": "thunk", "function": "%s::`vector deleting dtor'(unsigned int)" % name,
                                   "method": destructor, "variant": "deleting", "how": "constant", "step": -8,
                                   "symbol": "%s::`vector deleting dtor'`adjustor{8}'(unsigned int)" % name})
        for symbol, code in list(build.get("thunks", {}).items()):
            build["thunks"]["non-virtual thunk to " + function] = code
    return facts


class TablesInColumns(unittest.TestCase):
    def test_each_column_starts_in_one_place_also_past_ten_entries(self):
        text = print_text.render_tables(with_second_base_destructor(AS_THEY_ARE))
        lines = text.splitlines()
        self.assertIn("[10]", text)
        self.assertIn("~%s (deleting)" % NAME, text)
        width = lines[0].index("Microsoft ABI")
        for side in (slice(0, width), slice(width, None)):
            kinds, values = set(), set()
            for line in lines:
                found = re.search(r"\[\d+\] +(\S+(?: \S+)*)  +(\S)", line[side])
                if found:
                    kinds.add(found.start(1))
                    values.add(found.start(2))
            with self.subTest(side=side):
                self.assertEqual((len(kinds), len(values)), (1, 1), text)

    def test_a_destructor_s_two_thunks_say_which_they_reach(self):
        rows = [row for row in print_text.render_thunks(with_second_base_destructor(AS_THEY_ARE)).splitlines()
                if row.startswith("| x86_64 Linux |") and "~" + NAME in row]
        self.assertEqual([re.search(r"\((complete|deleting)\)", row).group(1) for row in rows],
                         ["complete", "deleting"])


class ThunkInstructions(unittest.TestCase):
    def test_show_the_step_and_the_jump_in_each_build_s_words(self):
        text = print_text.render_thunks(AS_THEY_ARE)
        for preset, title in (("default", "x86_64 Linux"), ("clang", "x86_64 Linux, clang"),
                              ("m32", "32-bit Linux"), ("mingw", "the target")):
            row = next(line for line in text.splitlines() if line.startswith("| %s |" % title))
            code = next(iter(AS_THEY_ARE[preset]["thunks"].values()))
            moves = [c for c in code if re.match(r"(add|sub)", c) and re.search(r"\$-?(0x10|16|0x8|8)\b", c)]
            self.assertTrue(moves and "`%s`" % moves[-1] in row, row)
            self.assertIn("then `jmp", row)

    def test_each_way_a_thunk_moves_this_is_said_from_its_record(self):
        cases = [({"how": "constant", "step": -16}, ["this -= 16"]),
                 ({"how": "constant", "step": 4}, ["this += 4"]),
                 ({"how": "vcall", "step": 0, "vcall": -24}, ["this += the vcall offset at vptr - 24"]),
                 ({"how": "vcall", "step": -8, "vcall": -12}, ["this -= 8", "this += the vcall offset at vptr - 12"]),
                 ({"how": "vtordisp", "step": 0, "vtordisp": -4}, ["this -= the vtordisp at this - 4"]),
                 ({"how": "vtordisp", "step": -8, "vtordisp": -4}, ["this -= the vtordisp at this - 4", "this -= 8"])]
        for thunk, steps in cases:
            with self.subTest(thunk=thunk):
                self.assertEqual(print_text.thunk_steps(thunk), steps)
                entry = dict(thunk, kind="thunk", method="f", function="C::f()")
                self.assertEqual(print_text.entry_text(entry), ("f", ", ".join(steps) + ", then C::f"))

    def test_a_function_is_shown_without_its_parameters_an_operator_with_its_own(self):
        # A method of the drawn class as the fixture's table holds it, then functions of other programs.
        own = next(e["function"] for e in group(AS_THEY_ARE[builds.NARROW], NAME)["entries"]
                   if e.get("method") == FIRST_METHOD)
        self.assertTrue(own.endswith(") const"), own)
        for function, shown in ((own, "%s::%s" % (NAME, FIRST_METHOD)),
                                ("geo::Shape::area() const", "geo::Shape::area"),
                                ("F::operator()() const", "F::operator()"), ("F::operator()(int) const", "F::operator()"),
                                ("F::operator<(F const&) const", "F::operator<"), ("no parameters", "no parameters")):
            self.assertEqual(builds.short(function), shown)

    def test_a_listing_is_shown_as_it_was_kept_and_read_for_nothing(self):
        facts = copy.deepcopy(AS_THEY_ARE)
        facts["default"]["thunks"] = {symbol: ["nop", "jmp elsewhere"] for symbol in facts["default"]["thunks"]}
        row = next(line for line in print_text.render_thunks(facts).splitlines() if line.startswith("| x86_64 Linux |"))
        self.assertIn("| this -= 16, then `%s::%s` | `nop` then `jmp elsewhere` |" % (NAME, SECOND_METHOD), row)


class LayoutsThatPart(unittest.TestCase):
    """A double after the first base's field: 32-bit Linux aligns it to 4, the target to 8."""

    def setUp(self):
        self.facts = copy.deepcopy(AS_THEY_ARE)
        for preset, at in (("m32", 8), ("mingw", 8), ("msabi", 8), ("default", 16)):
            build = self.facts[preset]
            whole = build["classes"][NAME]
            if preset in ("mingw", "msabi"):
                at = 8  # the same offset, but the object grows by the alignment
                whole["size"] += 8
            field = own_field(build, NAME, FIRST)
            after = whole["layout"].index(field) + 1
            whole["layout"].insert(after, dict(field, name="weight", offset=at, size=8, type="double"))
            for field in whole["layout"][after + 1:]:
                field["offset"] += 8

    def test_draw_a_column_for_each_layout(self):
        text = print_text.render_memory(self.facts)
        head = text.splitlines()[0]
        self.assertIn("32-bit Linux", head)
        self.assertIn("Windows (Itanium ABI), Windows (Microsoft ABI)", head)
        self.assertEqual(print_text.render_fields(self.facts).splitlines()[0],
                         "| Field | Part | x86_64 | x86 | the target | x86, Microsoft ABI |")

    def test_name_the_section_that_says_they_agree(self):
        found = [line for line in prose.rereads(README, self.facts) if "A %s in memory" % NAME in line]
        self.assertEqual(len(found), 1, found)
        self.assertIn("mingw, msabi lays it out unlike m32", found[0])

    def test_a_field_one_build_lacks_is_a_dash(self):
        self.facts["default"]["classes"][NAME]["layout"].append(
            {"part": NAME, "path": [NAME], "name": "wide", "offset": 40, "size": 8, "type": "long", "kind": "field"})
        row = next(line for line in print_text.render_fields(self.facts).splitlines() if "`wide`" in line)
        self.assertEqual(row, "| `wide` | `%s` | 40 | - | - | - |" % NAME)


class ProseToReread(unittest.TestCase):
    def test_the_classes_as_they_are_contradict_nothing(self):
        self.assertEqual(prose.rereads(README, AS_THEY_ARE), [])

    def test_a_last_call_of_another_method_is_named(self):
        facts = copy.deepcopy(AS_THEY_ARE)
        for build in facts.values():
            calls = build.get("trace", {}).get("calls")
            if calls:
                # The last call's pointer calls another method of its class.
                pointer = calls[-1]["source"].split("->")[0]
                calls.append(dict(calls[-1], source=pointer + "->forget();", reached=SECOND + "::forget()", steps=[]))
        found = [line for line in prose.rereads(README, facts) if "Watch it run" in line]
        self.assertEqual(len(found), 1, prose.rereads(README, facts))
        self.assertIn("it assumes last %s %s, but main's last virtual call runs %s::forget" % (
            NAME, SECOND_METHOD, SECOND), found[0])

    def test_a_line_more_is_named(self):
        facts = copy.deepcopy(AS_THEY_ARE)
        for build in facts.values():
            if build.get("output") is not None:
                lines = build["output"].splitlines(keepends=True)
                build["output"] = "".join(lines[:4] + ["zzz\n"] + lines[4:])
        found = [line for line in prose.rereads(README, facts) if "What it prints" in line]
        self.assertEqual(found, ['re-read "What it prints": it assumes lines 9, but its output is 10 lines'])

    def test_a_part_in_the_padding_of_the_base_before_it_is_named(self):
        # alignas(16) on the first base's field: its size 32, but the second base's
        # part takes the first's padding, at 24 (x86_64) and 20 (32-bit).
        facts = copy.deepcopy(AS_THEY_ARE)
        for preset, at in (("default", 24), ("m32", 20)):
            facts[preset]["classes"][FIRST]["size"] = 32
            model.find_part(facts[preset], NAME, SECOND)["offset"] = at
        found = [line for line in prose.rereads(README, facts) if "Why line 8" in line]
        self.assertEqual(len(found), 1, prose.rereads(README, facts))
        self.assertIn("its {1} part lies default at 24, sizeof({0}) 32; m32 at 20, sizeof({0}) 32".format(
            FIRST, SECOND), found[0])

    def test_a_second_part_not_right_behind_the_first_is_named(self):
        # Two parts under both bases lie inside them, so the second base still
        # follows the whole first; a base of the first's that lies elsewhere (a
        # virtual one, placed at the end of a whole first base but not inside the
        # drawn class's part of it) makes the first's size larger than the
        # distance line 8 shows.
        self.assertFalse([line for line in prose.rereads(README, COMMON_BASE) if "line 8" in line])
        facts = copy.deepcopy(AS_THEY_ARE)
        for build in facts.values():
            build["classes"][FIRST]["size"] += 2 * build["pointer"]
        found = prose.rereads(README, facts)
        self.assertEqual(len(found), 1, found)
        self.assertTrue(found[0].startswith('re-read "Why line 8 shows two different addresses": it assumes '
                                            "behind {0} {2} {1}, but its {2} part lies default at 16, "
                                            "sizeof({1}) 32".format(NAME, FIRST, SECOND)), found)

    def test_swapped_bases_name_each_section_once(self):
        found = prose.rereads(README, SWAPPED)
        headings = [re.match(r're-read "(.+?)":', line).group(1) for line in found]
        self.assertEqual(len(headings), len(set(headings)), found)
        assumed = set()
        heading = None
        for line in README.splitlines():
            if line.startswith("#"):
                heading = line.lstrip("#").strip()
            # Where a marker stands on its own line; one quoted in a code span is prose.
            if re.match(r"(<!-- assumes: [^>]+ --> ?)+$", line) and \
                    re.search(r"assumes: (bases|thunks) %s\b" % NAME, line):
                assumed.add(heading)
        self.assertEqual(set(headings), assumed)
        self.assertTrue(all("%s, %s" % (SECOND, FIRST) in line or FIRST_METHOD in line for line in found), found)

    def test_a_number_the_prose_quotes_follows_a_part_s_class_into_a_namespace(self):
        name = builds.subject(AS_THEY_ARE)
        for part in model.parts(AS_THEY_ARE[builds.NARROW], name)[1:]:
            with self.subTest(part=part["class"]):
                # Every record of the fixture with that class in a namespace, as its reader writes it.
                moved = json.loads(json.dumps(AS_THEY_ARE).replace('"%s"' % part["class"], '"geo::%s"' % part["class"]))
                for preset in (builds.WIDE, builds.NARROW):
                    marker = "offset-%s-%s" % (part["class"].lower(), preset)
                    self.assertEqual(prose.inline(moved, marker), prose.inline(AS_THEY_ARE, marker))
                # What the sections assume of the bases holds of them there too.
                self.assertEqual(prose.rereads(README, moved), [])


def entry_numbers(facts):
    """From the 32-bit Itanium group of the fixture itself: the entry the first
    base's part's vptr points at, and where the second base's part's table holds
    the second base's method (the bases as the classes are)."""
    name = builds.subject(facts)
    classes, table = facts["m32"]["classes"][name], group(facts["m32"], name)
    at = {b["class"]: b["offset"] for b in classes["bases"]}
    points = {p["offset"]: p["entry"] for p in table["points"]}
    second = next(k for k in range(points[at[SECOND]], len(table["entries"]))
                  if table["entries"][k].get("method") == SECOND_METHOD)
    return points[at[FIRST]], second


def microsoft_entry_numbers(facts):
    """The same two from the Microsoft build's tables, one a part."""
    tables = {t["part"]: t for t in builds.group_tables(facts["msabi"], builds.subject(facts))}
    first, table = tables[FIRST]["points"][0]["entry"], tables[SECOND]
    second = next(k for k in range(table["points"][0]["entry"], len(table["entries"]))
                  if table["entries"][k].get("method") == SECOND_METHOD)
    return first, second


# What the host run of the mistake prints last: the words of the method it reaches.
HEARD = AS_THEY_ARE[builds.WIDE]["mistakes"]["reinterpret_cast"]["out"].splitlines()[-1]


class Mistakes(unittest.TestCase):
    ROWS = {"reinterpret_cast": {
        "code": "`x`", "host": 'one address twice; "%s"' % HEARD, "sanitizers": '"runtime error: member call"',
        "target": "one address twice", "msabi": "one address twice",
        "why": ("the first slot there, {{first:{0}}}, instead of the `{1}` part's {{slot:{1}:{2}}} "
                "(in Microsoft's ABI, {{msfirst:{0}}} and {{msslot:{1}:{2}}}); {{{3}}} bytes").format(
                    FIRST, SECOND, SECOND_METHOD, FIRST.lower())}}

    def test_slots_and_sizes_in_a_reason_are_the_builds(self):
        notes = []
        row = print_text.render_mistakes(AS_THEY_ARE, self.ROWS, notes).splitlines()[-1]
        first, second = entry_numbers(AS_THEY_ARE)
        msfirst, mssecond = microsoft_entry_numbers(AS_THEY_ARE)
        # The first base's size on x86_64 and on 32-bit Linux, which differ.
        size = "%d / %d" % tuple(AS_THEY_ARE[p]["classes"][FIRST]["size"] for p in (builds.WIDE, builds.NARROW))
        self.assertIn("the first slot there, [{0}] `{2}::{3}`, instead of the `{4}` part's [{1}] "
                      "(in Microsoft's ABI, [{5}] `{2}::{3}` and [{6}]); {7} bytes".format(
                          first, second, NAME, FIRST_METHOD, SECOND, msfirst, mssecond, size), row)
        self.assertEqual(notes, [])

    def test_a_reason_follows_the_parts_classes_into_a_namespace(self):
        name = builds.subject(AS_THEY_ARE)
        moved = json.dumps(AS_THEY_ARE)
        for cls in AS_THEY_ARE[builds.NARROW]["classes"]:
            if cls != name:
                moved = moved.replace('"%s"' % cls, '"geo::%s"' % cls)
        notes = []
        row = print_text.render_mistakes(json.loads(moved), self.ROWS, notes).splitlines()[-1]
        self.assertEqual(row, print_text.render_mistakes(AS_THEY_ARE, self.ROWS, []).splitlines()[-1])
        self.assertEqual(notes, [])

    def test_a_reason_follows_swapped_bases(self):
        facts = copy.deepcopy(SWAPPED)
        for preset in ("default", "asan", "mingw", "msabi"):
            facts.setdefault(preset, copy.deepcopy(facts["default"]))["mistakes"] = \
                AS_THEY_ARE[preset]["mistakes"]
        row = print_text.render_mistakes(facts, self.ROWS, []).splitlines()[-1]
        first, second = entry_numbers(SWAPPED)
        self.assertNotEqual((first, second), entry_numbers(AS_THEY_ARE))
        self.assertIn("the first slot there, [%d] `%s::%s`, instead of the `%s` part's [%d]" % (
            first, NAME, FIRST_METHOD, SECOND, second), row)

    def test_a_misread_slot_lies_where_the_method_does_in_the_other_table(self):
        # With a base under the second base, its method is not the first slot of
        # the second part's table: the call through the first part's vptr reads
        # the slot as far past it, the first base's method of the drawn class
        # (the words the run prints), not the first one.
        facts = copy.deepcopy(COMMON_BASE)
        facts["asan"] = copy.deepcopy(facts["default"])
        for _, preset in print_text.MISTAKE_COLUMNS:
            facts[preset]["mistakes"] = AS_THEY_ARE[preset]["mistakes"]
        rows = copy.deepcopy(self.ROWS)
        rows["reinterpret_cast"]["why"] = ("{{first:{0}}}; {{misread:{0}:{1}:{2}}}; "
                                           "{{msmisread:{0}:{1}:{2}}}; {{misread:{0}:{1}:{3}}}").format(
                                               FIRST, SECOND, SECOND_METHOD, FIRST_METHOD)
        notes = []
        why = print_text.render_mistakes(facts, rows, notes).splitlines()[-1].split(" | ")[-1]
        first, misread, msmisread, beyond = why.rstrip(" |").split("; ")
        for preset, shown in (("m32", misread), ("msabi", msmisread)):
            entries, at = print_text.pointed(facts[preset], NAME, SECOND)
            slot = next(k for k in range(at, len(entries)) if entries[k].get("method") == SECOND_METHOD)
            self.assertGreater(slot, at, "the second base's method is the first slot of the fixture's table for it")
            self.assertRegex(shown, r"^\[\d+\] `%s::%s`$" % (NAME, FIRST_METHOD))
            self.assertIn("[%d]" % (print_text.pointed(facts[preset], NAME, FIRST)[1] + slot - at), shown)
        self.assertNotIn(FIRST_METHOD, first)
        # The first base's method is no slot of the second part's: nothing to count past its pointer.
        self.assertEqual(beyond, "[?]")
        self.assertEqual(notes, ["mistakes/reinterpret_cast.cpp: {misread:%s:%s:%s} names nothing "
                                 "in these classes" % (FIRST, SECOND, FIRST_METHOD)])

    def test_words_a_run_no_longer_bears_out_stay_and_are_named(self):
        facts = copy.deepcopy(AS_THEY_ARE)
        facts["default"]["mistakes"]["reinterpret_cast"]["out"] = "0x10 0x10\n"
        notes = []
        row = print_text.render_mistakes(facts, self.ROWS, notes).splitlines()[-1]
        host = row.split(" | ")[2]
        self.assertEqual(host, 'status 0; one address twice; not seen: "%s"' % HEARD)
        self.assertEqual(notes, ['mistakes/reinterpret_cast.cpp: the host run no longer bears out "%s"' % HEARD])

    def test_a_slot_the_classes_lack_is_named(self):
        rows = copy.deepcopy(self.ROWS)
        rows["reinterpret_cast"]["why"] = "{slot:%s:bark}" % SECOND
        notes = []
        print_text.render_mistakes(AS_THEY_ARE, rows, notes)
        self.assertEqual(notes, ["mistakes/reinterpret_cast.cpp: {slot:%s:bark} names nothing in these classes"
                                 % SECOND])


class Picture(unittest.TestCase):
    def test_every_edge_leaves_and_reaches_a_port_that_exists(self):
        for facts in (AS_THEY_ARE, SWAPPED):
            dot = print_dot.render_dot(facts)
            ports = {(node, port) for node, body in re.findall(r"^    (\w+) \[label=<(.*)>\];$", dot, re.M)
                     for port in re.findall(r'PORT="(\w+)"', body)}
            nodes = set(re.findall(r"^    (\w+) \[", dot, re.M))
            for a, b in re.findall(r"^    (\S+) -> (\S+) \[", dot, re.M):
                for end in (a, b):
                    node, _, port = end.partition(":")
                    self.assertIn(node, nodes, end)
                    if port:
                        self.assertIn((node, port), ports, end)

    def test_each_part_has_its_colour_the_class_s_own_fields_too(self):
        facts = copy.deepcopy(AS_THEY_ARE)
        # A field of the drawn class's own, at its end.
        whole = facts["m32"]["classes"][NAME]
        whole["layout"].append({"part": NAME, "path": [NAME], "name": "legs", "offset": whole["size"], "size": 4,
                                "type": "int", "kind": "field"})
        whole["size"] += 4
        dot = print_dot.render_dot(facts)
        colours = {}
        for field in whole["layout"]:
            found = re.search(r'BGCOLOR="(#\w+)">%d: ' % field["offset"], dot)
            colours.setdefault(field["part"], set()).add(found.group(1))
        self.assertTrue(all(len(c) == 1 for c in colours.values()), colours)
        self.assertEqual(len({next(iter(c)) for c in colours.values()}), len(colours), colours)


def picture(dot):
    """What a dot source draws: each node's rows as (port, text), and each edge
    as the two ends it joins, (node, port) each, whichever way it points."""
    nodes, edges = {}, []
    for node, body in re.findall(r'^    (\w+) \[label=<(.*)>\];$', dot, re.M):
        rows = []
        for attributes, text in re.findall(r"<TD([^>]*)>(.*?)</TD>", body):
            port = re.search(r'PORT="(\w+)"', attributes)
            rows.append((port.group(1) if port else None, html.unescape(text)))
        nodes[node] = rows
    for ends in re.findall(r"^    (\w+(?::\w+)?) -> (\w+(?::\w+)?) \[", dot, re.M):
        edges.append({tuple((end.split(":") + [None])[:2]) for end in ends})
    return nodes, edges


def objects_drawn(facts, nodes):
    """The nodes that draw the subject's object, each as its rows' (offset, text)."""
    head = "a %s, " % builds.subject(facts)
    return {node: [(int(text.split(":")[0]), port, text.split(": ", 1)[1]) for port, text in rows[1:]]
            for node, rows in nodes.items() if rows[0][1].startswith(head)}


def drawn_as(build, name, rows):
    """Whether an object's rows are the build's layout of name: a row a field at
    its offset, a table pointer by its kind, a field by its name, then the end."""
    fields = build["classes"][name]["layout"]
    wanted = [(f["offset"], f["kind"] if f["kind"] != "field" else f["name"]) for f in fields]
    return [(at, text.split(" ")[0]) for at, _, text in rows[:-1]] == wanted and \
        rows[-1][0] == build["classes"][name]["size"] and rows[-1][2] == "end"


class PictureOfEachLayout(unittest.TestCase):
    """The picture draws each layout the 32-bit builds give the object, and each
    table is tied to every pointer that points into it, in each build."""

    FIXTURES = {"as they are": AS_THEY_ARE, "bases swapped": SWAPPED, "virtual base": VIRTUAL_BASE,
                "common base": COMMON_BASE}
    BUILDS = ("m32", "mingw", "msabi")

    def test_the_fixtures_hold_layouts_that_differ(self):
        # Otherwise the tests below would not see a second layout.
        name = builds.subject(VIRTUAL_BASE)
        self.assertNotEqual(builds.places(VIRTUAL_BASE["m32"], name), builds.places(VIRTUAL_BASE["msabi"], name))

    def test_each_layout_is_drawn_once(self):
        for what, facts in self.FIXTURES.items():
            name = builds.subject(facts)
            nodes, _ = picture(print_dot.render_dot(facts))
            objects = objects_drawn(facts, nodes)
            for preset in self.BUILDS:
                with self.subTest(what, build=preset):
                    found = [node for node, rows in objects.items() if drawn_as(facts[preset], name, rows)]
                    self.assertEqual(len(found), 1, "%s's layout is drawn %d times: %s" % (preset, len(found), objects))
            layouts = {json.dumps(builds.places(facts[p], name)) for p in self.BUILDS}
            self.assertEqual(len(objects), len(layouts), what)

    def test_every_table_is_tied_to_each_pointer_that_points_into_it(self):
        for what, facts in self.FIXTURES.items():
            name = builds.subject(facts)
            nodes, edges = picture(print_dot.render_dot(facts))
            objects = objects_drawn(facts, nodes)
            for preset in self.BUILDS:
                build = facts[preset]
                drawn = next((node for node, rows in objects.items() if drawn_as(build, name, rows)), None)
                self.assertIsNotNone(drawn, "%s: %s's layout is not drawn" % (what, preset))
                ports = {at: port for at, port, _ in objects[drawn]}
                abi = "Microsoft ABI: " if build["abi"] == "microsoft" else "Itanium ABI: "
                for table in (t for t in build["tables"] if t["class"] == name):
                    shown = [node for node, rows in nodes.items() if rows[0][1].startswith(abi + table["name"])]
                    for point in table["points"]:
                        with self.subTest(what, build=preset, table=table["name"], offset=point["offset"]):
                            entry = [{(node, port) for port, text in nodes[node]
                                      if text.startswith("[%d] " % point["entry"])} for node in shown]
                            self.assertTrue(any({(drawn, ports[point["offset"]]), end} in edges
                                                for ends in entry for end in ends),
                                            "no arrow from %s's pointer at %d to [%d] of %s" % (
                                                drawn, point["offset"], point["entry"], table["name"]))

    def test_no_table_pointer_and_no_table_is_left_alone(self):
        for what, facts in self.FIXTURES.items():
            nodes, edges = picture(print_dot.render_dot(facts))
            objects = objects_drawn(facts, nodes)
            # The ends of the arrows that leave or reach an object.
            joined = {end for edge in edges if any(node in objects for node, _ in edge) for end in edge}
            for node, rows in objects.items():
                for _, port, text in rows:
                    if text.startswith("vptr"):
                        self.assertIn((node, port), joined, "%s: %s's %s points nowhere" % (what, node, text))
            for node, rows in nodes.items():
                if "ABI: " in rows[0][1]:
                    self.assertTrue(any((node, port) in joined for port, _ in rows[1:]),
                                    "%s: %s floats unconnected" % (what, rows[0][1]))

    def test_a_class_that_is_two_parts_is_told_by_their_paths(self):
        name = builds.subject(COMMON_BASE)
        nodes, _ = picture(print_dot.render_dot(COMMON_BASE))
        for preset in self.BUILDS:
            build = COMMON_BASE[preset]
            found = build["classes"][name]["parts"]
            twice = [p for p in found if sum(q["class"] == p["class"] for q in found) > 1]
            self.assertEqual(len(twice), 2, "the fixture no longer holds a class twice")
            rows = next(rows for rows in objects_drawn(COMMON_BASE, nodes).values() if drawn_as(build, name, rows))
            colours = []
            for part in twice:
                label = "(%s)" % " > ".join(part["path"][1:])
                ports = set()
                for field in (f for f in build["classes"][name]["layout"] if f["path"] == part["path"]):
                    row = next(row for row in rows if row[0] == field["offset"])
                    self.assertTrue(row[2].endswith(label), "%s: %s is not drawn as %s's" % (preset, row, label))
                    ports.add(row[1])
                dot = print_dot.render_dot(COMMON_BASE)
                colours.append({re.search(r'PORT="%s" BGCOLOR="(#\w+)"' % port, dot).group(1) for port in ports})
            self.assertEqual(len(colours[0]), 1)
            self.assertNotEqual(colours[0], colours[1], "two parts of one class in one colour")


class VariantPage(unittest.TestCase):
    def test_codiff_names_what_moved_and_which_entries_gained_or_lost_a_step(self):
        self.assertEqual(builds.subject(SWAPPED), NAME)
        for preset in ("default", "m32", "mingw", "msabi"):
            found = print_page.codiff(AS_THEY_ARE[preset], SWAPPED[preset], NAME)
            before = dict(builds.parts(AS_THEY_ARE[preset]["classes"], NAME))
            after = dict(builds.parts(SWAPPED[preset]["classes"], NAME))
            for part in (FIRST, SECOND):
                self.assertIn("the `%s` part moved %d -> %d" % (part, before[part], after[part]), found)
            steps = [line for line in found if "a step back" in line]
            if SWAPPED[preset]["abi"] == "itanium":
                self.assertEqual(len(steps), 2, found)
                # The first base's method now steps, the second's no longer.
                self.assertTrue(any("`%s` entry gained" % FIRST_METHOD in line for line in steps), steps)
                self.assertTrue(any("`%s` entry lost" % SECOND_METHOD in line for line in steps), steps)
            else:
                self.assertEqual(steps, [], "Microsoft's ABI steps in the method, never in an entry")

    def test_the_same_classes_differ_in_nothing(self):
        for preset in ("default", "m32", "mingw", "msabi"):
            self.assertEqual(print_page.codiff(AS_THEY_ARE[preset], AS_THEY_ARE[preset], NAME), [])

    def test_a_field_that_grows_the_object_is_named(self):
        grown = copy.deepcopy(AS_THEY_ARE["m32"])
        whole = grown["classes"][NAME]
        size = whole["size"]
        whole["layout"].append(
            {"part": NAME, "path": [NAME], "name": "legs", "offset": size, "size": 4, "type": "int", "kind": "field"})
        whole["size"] = size + 4
        self.assertEqual(print_page.codiff(AS_THEY_ARE["m32"], grown, NAME),
                         ["`sizeof(%s)` %d -> %d" % (NAME, size, size + 4),
                          "%s's `legs` is new, at %d (4 bytes)" % (NAME, size)])

    def test_a_class_of_its_own_is_named_with_its_parts(self):
        # A class laid out as the drawn one, under a name the program does not have.
        third = copy.deepcopy(AS_THEY_ARE["m32"])
        self.assertNotIn("Robot", third["classes"])
        third["classes"]["Robot"] = copy.deepcopy(third["classes"][NAME])
        held = ", ".join("`%s` at %d" % (cls, at) for cls, at in builds.parts(third["classes"], NAME)[1:])
        self.assertEqual(len(builds.parts(third["classes"], NAME)), 3)
        self.assertEqual(print_page.new_classes(AS_THEY_ARE["m32"], third),
                         ["a new class `Robot`, %d bytes: %s" % (third["classes"][NAME]["size"], held)])
        self.assertEqual(print_page.new_classes(AS_THEY_ARE["m32"], AS_THEY_ARE["m32"]), [])

    def test_shows_line_8_of_each_build_and_the_sentences(self):
        source = AS_THEY_ARE[builds.NARROW]["classes"][NAME]["file"]
        page = print_page.render_page("bases-swapped", "What to notice.", "diff --git a/%s b/%s\n" % (source, source),
                                      SWAPPED, AS_THEY_ARE)
        self.assertIn("\nWhat to notice.\n", page)
        for preset in ("default", "m32", "mingw", "msabi"):
            first, second = SWAPPED[preset]["trace"]["line8"]
            self.assertIn(" | %d |" % (first - second), page)
        self.assertIn(print_text.render_side_by_side(SWAPPED), page)
        self.assertIn(print_text.render_tables(SWAPPED), page)
        # Its picture beside it, by the variant's name.
        self.assertTrue(any(line.endswith("](bases-swapped.svg)") for line in page.splitlines()),
                        "the page does not show variants/bases-swapped.svg")


class Catalogue(unittest.TestCase):
    def test_links_each_page_with_the_first_sentence_of_its_note(self):
        text = print_page.render_catalogue([("bases-swapped", "The second base first: the object\nshares its address. "
                                                              "More."),
                                            ("own-field", "A field of its own.")])
        self.assertEqual(text.splitlines()[2:], [
            "| [`bases-swapped`](variants/bases-swapped.md) | The second base first: the object shares its address. |",
            "| [`own-field`](variants/own-field.md) | A field of its own. |"])


class Numbers(unittest.TestCase):
    def test_name_the_part_and_the_builds(self):
        facts = SWAPPED
        self.assertEqual(prose.inline(facts, "offset-%s-default-m32" % SECOND.lower()), "0")
        self.assertEqual(prose.inline(facts, "minus-offset-%s-default-m32" % FIRST.lower()), "-16 / -8")
        # The second base's own field, a pointer after the start of its part.
        held = own_field(AS_THEY_ARE["msabi"], NAME, SECOND)["name"]
        self.assertEqual(prose.inline(AS_THEY_ARE, "in-part-%s-msabi" % held), "4")
        self.assertNotIn("Robot", facts[builds.NARROW]["classes"])
        with self.assertRaises(KeyError):
            prose.inline(facts, "offset-robot-m32")


if __name__ == "__main__":
    unittest.main()
