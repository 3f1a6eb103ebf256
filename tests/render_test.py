"""tests/render_test.py - the README's blocks and picture follow the facts of the builds, whatever the classes.

The fixtures are facts that script/facts.py read from real builds: of the
classes as they are (facts-as-they-are.json), with the bases swapped, `class
Dog : public Interf, public Animal` (facts-bases-swapped.json), and with the
second base virtual, `class Dog : public Animal, public virtual Interf`
(facts-virtual-base.json, the builds of variants/virtual-base.patch), which
Microsoft's ABI lays out otherwise than the Itanium ABI does. A test that
needs another design changes a copy of them as a compiler would have.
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
        # Three operations of the Dog's own more, as a compiler appends them to
        # the table its first part's vptr points at: the group passes ten entries.
        facts = copy.deepcopy(COMMON_BASE)
        for build in facts.values():
            tables = builds.group_tables(build, "Dog")
            table = min(tables, key=lambda t: min(p["offset"] for p in t["points"]))
            first = min(table["points"], key=lambda p: p["offset"])
            end = next((k for k in range(first["entry"], len(table["entries"]))
                        if table["entries"][k]["kind"] in ("offset", "type info")), len(table["entries"]))
            table["entries"][end:end] = [{"kind": "function", "function": "Dog::%s()" % m, "method": m}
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
        # Swapped, speak is reached through the second part and steps back; whoAmI does not.
        for facts, method in ((AS_THEY_ARE, "whoAmI"), (SWAPPED, "speak")):
            text = print_text.render_tables(facts)
            steps = [line for line in text.splitlines() if "this -= " in line]
            self.assertEqual(len(steps), 1, text)
            self.assertRegex(steps[0], r"\] %s +this -= 16 / 8, then Dog::%s" % (method, method))
            self.assertIn("non-virtual thunk to Dog::%s" % method, print_text.render_thunks(facts))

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
        group = print_text.itanium_group(facts["mingw"], "Dog")
        for entry in group["entries"]:
            if entry["kind"] == "thunk":
                entry["step"] = -20
            elif entry.get("role") == "offset to top" and entry["value"]:
                entry["value"] = -20
        text = print_text.render_tables(facts)
        self.assertIn("where they differ: x86_64 / 32-bit Linux / the target", text)
        self.assertIn("this -= 16 / 8 / 20, then Dog::whoAmI", text)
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


def with_interf_destructor(facts):
    """A copy of facts as the compilers lay out a Dog whose Interf has a virtual
    destructor (as clang's and g++'s dumps give it): in the Itanium ABI its two
    entries after whoAmI in the first table and, through thunks, before whoAmI
    in the Interf part's; in Microsoft's one deleting destructor, through an
    adjustor, before whoAmI in the Interf part's table."""
    facts = copy.deepcopy(facts)
    for preset, build in facts.items():
        for table in (t for t in build["tables"] if t["class"] == "Dog"):
            entries = table["entries"]
            if build["abi"] == "itanium":
                own = [{"kind": "function", "function": "Dog::~Dog()", "method": "~Dog", "variant": v}
                       for v in ("complete", "deleting")]
                thunk = next(e for e in entries if e["kind"] == "thunk")
                stepped = [dict(thunk, function="Dog::~Dog()", method="~Dog", variant=v,
                                symbol="non-virtual thunk to Dog::~Dog()") for v in ("complete", "deleting")]
                at = entries.index(thunk)
                table["entries"] = entries[:4] + own + entries[4:at] + stepped + entries[at:]
                for point in table["points"]:
                    point["entry"] += 2 if point["entry"] > 2 else 0
            elif table["part"] == "Interf":
                entries.insert(1, {"kind": "thunk", "function": "Dog::`vector deleting dtor'(unsigned int)",
                                   "method": "~Dog", "variant": "deleting", "how": "constant", "step": -8,
                                   "symbol": "Dog::`vector deleting dtor'`adjustor{8}'(unsigned int)"})
        for symbol, code in list(build.get("thunks", {}).items()):
            build["thunks"]["non-virtual thunk to Dog::~Dog()"] = code
    return facts


class TablesInColumns(unittest.TestCase):
    def test_each_column_starts_in_one_place_also_past_ten_entries(self):
        text = print_text.render_tables(with_interf_destructor(AS_THEY_ARE))
        lines = text.splitlines()
        self.assertIn("[10]", text)
        self.assertIn("~Dog (deleting)", text)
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
        rows = [row for row in print_text.render_thunks(with_interf_destructor(AS_THEY_ARE)).splitlines()
                if row.startswith("| x86_64 Linux |") and "~Dog" in row]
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
        for function, shown in (("Dog::speak() const", "Dog::speak"), ("geo::Shape::area() const", "geo::Shape::area"),
                                ("F::operator()() const", "F::operator()"), ("F::operator()(int) const", "F::operator()"),
                                ("F::operator<(F const&) const", "F::operator<"), ("no parameters", "no parameters")):
            self.assertEqual(builds.short(function), shown)

    def test_a_listing_is_shown_as_it_was_kept_and_read_for_nothing(self):
        facts = copy.deepcopy(AS_THEY_ARE)
        facts["default"]["thunks"] = {symbol: ["nop", "jmp elsewhere"] for symbol in facts["default"]["thunks"]}
        row = next(line for line in print_text.render_thunks(facts).splitlines() if line.startswith("| x86_64 Linux |"))
        self.assertIn("| this -= 16, then `Dog::whoAmI` | `nop` then `jmp elsewhere` |", row)


class LayoutsThatPart(unittest.TestCase):
    """A double after the Animal's name: 32-bit Linux aligns it to 4, the target to 8."""

    def setUp(self):
        self.facts = copy.deepcopy(AS_THEY_ARE)
        for preset, at in (("m32", 8), ("mingw", 8), ("msabi", 8), ("default", 16)):
            dog = self.facts[preset]["classes"]["Dog"]
            if preset in ("mingw", "msabi"):
                at = 8  # the same offset, but the object grows by the alignment
                dog["size"] += 8
            dog["layout"].insert(2, {"part": "Animal", "path": ["Dog", "Animal"], "name": "weight", "offset": at, "size": 8,
                                     "type": "double", "kind": "field"})
            for field in dog["layout"][3:]:
                field["offset"] += 8

    def test_draw_a_column_for_each_layout(self):
        text = print_text.render_memory(self.facts)
        head = text.splitlines()[0]
        self.assertIn("32-bit Linux", head)
        self.assertIn("Windows (Itanium ABI), Windows (Microsoft ABI)", head)
        self.assertEqual(print_text.render_fields(self.facts).splitlines()[0],
                         "| Field | Part | x86_64 | x86 | the target | x86, Microsoft ABI |")

    def test_name_the_section_that_says_they_agree(self):
        found = [line for line in prose.rereads(README, self.facts) if "A Dog in memory" in line]
        self.assertEqual(len(found), 1, found)
        self.assertIn("mingw, msabi lays it out unlike m32", found[0])

    def test_a_field_one_build_lacks_is_a_dash(self):
        self.facts["default"]["classes"]["Dog"]["layout"].append(
            {"part": "Dog", "path": ["Dog"], "name": "wide", "offset": 40, "size": 8, "type": "long", "kind": "field"})
        row = next(line for line in print_text.render_fields(self.facts).splitlines() if "`wide`" in line)
        self.assertEqual(row, "| `wide` | `Dog` | 40 | - | - | - |")


class ProseToReread(unittest.TestCase):
    def test_the_classes_as_they_are_contradict_nothing(self):
        self.assertEqual(prose.rereads(README, AS_THEY_ARE), [])

    def test_a_last_call_of_another_method_is_named(self):
        facts = copy.deepcopy(AS_THEY_ARE)
        for build in facts.values():
            calls = build.get("trace", {}).get("calls")
            if calls:
                calls.append(dict(calls[-1], source="interf->forget();", reached="Interf::forget()", steps=[]))
        found = [line for line in prose.rereads(README, facts) if "Watch it run" in line]
        self.assertEqual(len(found), 1, prose.rereads(README, facts))
        self.assertIn("it assumes last Dog whoAmI, but main's last virtual call runs Interf::forget", found[0])

    def test_a_line_more_is_named(self):
        facts = copy.deepcopy(AS_THEY_ARE)
        for build in facts.values():
            if build.get("output") is not None:
                lines = build["output"].splitlines(keepends=True)
                build["output"] = "".join(lines[:4] + ["zzz\n"] + lines[4:])
        found = [line for line in prose.rereads(README, facts) if "What it prints" in line]
        self.assertEqual(found, ['re-read "What it prints": it assumes lines 9, but its output is 10 lines'])

    def test_a_part_in_the_padding_of_the_base_before_it_is_named(self):
        # alignas(16) on the Animal's name: sizeof(Animal) 32, but the Interf
        # part takes the Animal's padding, at 24 (x86_64) and 20 (32-bit).
        facts = copy.deepcopy(AS_THEY_ARE)
        for preset, at in (("default", 24), ("m32", 20)):
            facts[preset]["classes"]["Animal"]["size"] = 32
            next(p for p in facts[preset]["classes"]["Dog"]["parts"] if p["class"] == "Interf")["offset"] = at
        found = [line for line in prose.rereads(README, facts) if "Why line 8" in line]
        self.assertEqual(len(found), 1, prose.rereads(README, facts))
        self.assertIn("its Interf part lies default at 24, sizeof(Animal) 32; m32 at 20, sizeof(Animal) 32", found[0])

    def test_a_second_part_not_right_behind_the_first_is_named(self):
        # Two parts under both bases lie inside them, so Interf still follows the
        # whole Animal; a base of Animal's that lies elsewhere (a virtual one,
        # placed at the end of a whole Animal but not inside a Dog's Animal part)
        # makes sizeof(Animal) larger than the distance line 8 shows.
        self.assertFalse([line for line in prose.rereads(README, COMMON_BASE) if "line 8" in line])
        facts = copy.deepcopy(AS_THEY_ARE)
        for build in facts.values():
            build["classes"]["Animal"]["size"] += 2 * build["pointer"]
        found = prose.rereads(README, facts)
        self.assertEqual(len(found), 1, found)
        self.assertTrue(found[0].startswith('re-read "Why line 8 shows two different addresses": it assumes '
                                            "behind Dog Interf Animal, but its Interf part lies default at 16, "
                                            "sizeof(Animal) 32"), found)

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
            if re.match(r"(<!-- assumes: [^>]+ --> ?)+$", line) and re.search(r"assumes: (bases|thunks) Dog", line):
                assumed.add(heading)
        self.assertEqual(set(headings), assumed)
        self.assertTrue(all("Interf, Animal" in line or "speak" in line for line in found), found)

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
    """From the 32-bit Itanium group of the fixture itself: the entry the Animal
    part's vptr points at, and where the Interf part's table holds whoAmI."""
    classes, group = facts["m32"]["classes"]["Dog"], facts["m32"]["tables"]
    group = next(t for t in group if t["class"] == "Dog")
    at = {b["class"]: b["offset"] for b in classes["bases"]}
    points = {p["offset"]: p["entry"] for p in group["points"]}
    interf = next(k for k in range(points[at["Interf"]], len(group["entries"]))
                  if group["entries"][k].get("method") == "whoAmI")
    return points[at["Animal"]], interf


class Mistakes(unittest.TestCase):
    ROWS = {"reinterpret_cast": {
        "code": "`x`", "host": 'one address twice; "hau hau"', "sanitizers": '"runtime error: member call"',
        "target": "one address twice", "msabi": "one address twice",
        "why": "the first slot there, {first:Animal}, instead of the `Interf` part's {slot:Interf:whoAmI} "
               "(in Microsoft's ABI, {msfirst:Animal} and {msslot:Interf:whoAmI}); {animal} bytes"}}

    def test_slots_and_sizes_in_a_reason_are_the_builds(self):
        notes = []
        row = print_text.render_mistakes(AS_THEY_ARE, self.ROWS, notes).splitlines()[-1]
        first, interf = entry_numbers(AS_THEY_ARE)
        self.assertIn("the first slot there, [%d] `Dog::speak`, instead of the `Interf` part's [%d] "
                      "(in Microsoft's ABI, [1] `Dog::speak` and [1]); 16 / 8 bytes" % (first, interf), row)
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
        first, interf = entry_numbers(SWAPPED)
        self.assertNotEqual((first, interf), entry_numbers(AS_THEY_ARE))
        self.assertIn("the first slot there, [%d] `Dog::speak`, instead of the `Interf` part's [%d]" % (first, interf),
                      row)

    def test_a_misread_slot_lies_where_the_method_does_in_the_other_table(self):
        # With a base under Interf, whoAmI is not the first slot of the Interf
        # part's table: the call through the Animal part's vptr reads the slot as
        # far past it, Dog::speak (the run's "hau hau"), not the first one.
        facts = copy.deepcopy(COMMON_BASE)
        facts["asan"] = copy.deepcopy(facts["default"])
        for _, preset in print_text.MISTAKE_COLUMNS:
            facts[preset]["mistakes"] = AS_THEY_ARE[preset]["mistakes"]
        rows = copy.deepcopy(self.ROWS)
        rows["reinterpret_cast"]["why"] = ("{first:Animal}; {misread:Animal:Interf:whoAmI}; "
                                           "{msmisread:Animal:Interf:whoAmI}; {misread:Animal:Interf:speak}")
        notes = []
        why = print_text.render_mistakes(facts, rows, notes).splitlines()[-1].split(" | ")[-1]
        first, misread, msmisread, beyond = why.rstrip(" |").split("; ")
        for preset, shown in (("m32", misread), ("msabi", msmisread)):
            entries, at = print_text.pointed(facts[preset], "Dog", "Interf")
            slot = next(k for k in range(at, len(entries)) if entries[k].get("method") == "whoAmI")
            self.assertGreater(slot, at, "whoAmI is the first slot of the fixture's Interf table")
            self.assertRegex(shown, r"^\[\d+\] `Dog::speak`$")
            self.assertIn("[%d]" % (print_text.pointed(facts[preset], "Dog", "Animal")[1] + slot - at), shown)
        self.assertNotIn("speak", first)
        # speak is no slot of the Interf part's: nothing to count past its pointer.
        self.assertEqual(beyond, "[?]")
        self.assertEqual(notes, ["mistakes/reinterpret_cast.cpp: {misread:Animal:Interf:speak} names nothing "
                                 "in these classes"])

    def test_words_a_run_no_longer_bears_out_stay_and_are_named(self):
        facts = copy.deepcopy(AS_THEY_ARE)
        facts["default"]["mistakes"]["reinterpret_cast"]["out"] = "0x10 0x10\n"
        notes = []
        row = print_text.render_mistakes(facts, self.ROWS, notes).splitlines()[-1]
        host = row.split(" | ")[2]
        self.assertEqual(host, 'status 0; one address twice; not seen: "hau hau"')
        self.assertEqual(notes, ['mistakes/reinterpret_cast.cpp: the host run no longer bears out "hau hau"'])

    def test_a_slot_the_classes_lack_is_named(self):
        rows = copy.deepcopy(self.ROWS)
        rows["reinterpret_cast"]["why"] = "{slot:Interf:bark}"
        notes = []
        print_text.render_mistakes(AS_THEY_ARE, rows, notes)
        self.assertEqual(notes, ["mistakes/reinterpret_cast.cpp: {slot:Interf:bark} names nothing in these classes"])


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
        dog = facts["m32"]["classes"]["Dog"]
        dog["layout"].append({"part": "Dog", "path": ["Dog"], "name": "legs", "offset": 16, "size": 4, "type": "int", "kind": "field"})
        dog["size"] = 20
        dot = print_dot.render_dot(facts)
        colours = {}
        for field in dog["layout"]:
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
        self.assertNotEqual(builds.places(VIRTUAL_BASE["m32"], "Dog"), builds.places(VIRTUAL_BASE["msabi"], "Dog"))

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
        for preset in ("default", "m32", "mingw", "msabi"):
            found = print_page.codiff(AS_THEY_ARE[preset], SWAPPED[preset], "Dog")
            before = dict(builds.parts(AS_THEY_ARE[preset]["classes"], "Dog"))
            after = dict(builds.parts(SWAPPED[preset]["classes"], "Dog"))
            for part in ("Animal", "Interf"):
                self.assertIn("the `%s` part moved %d -> %d" % (part, before[part], after[part]), found)
            steps = [line for line in found if "a step back" in line]
            if SWAPPED[preset]["abi"] == "itanium":
                self.assertEqual(len(steps), 2, found)
                self.assertTrue(any("`speak` entry gained" in line for line in steps), steps)
                self.assertTrue(any("`whoAmI` entry lost" in line for line in steps), steps)
            else:
                self.assertEqual(steps, [], "Microsoft's ABI steps in the method, never in an entry")

    def test_the_same_classes_differ_in_nothing(self):
        for preset in ("default", "m32", "mingw", "msabi"):
            self.assertEqual(print_page.codiff(AS_THEY_ARE[preset], AS_THEY_ARE[preset], "Dog"), [])

    def test_a_field_that_grows_the_object_is_named(self):
        grown = copy.deepcopy(AS_THEY_ARE["m32"])
        grown["classes"]["Dog"]["layout"].append(
            {"part": "Dog", "path": ["Dog"], "name": "legs", "offset": 16, "size": 4, "type": "int", "kind": "field"})
        grown["classes"]["Dog"]["size"] = 20
        self.assertEqual(print_page.codiff(AS_THEY_ARE["m32"], grown, "Dog"),
                         ["`sizeof(Dog)` 16 -> 20", "Dog's `legs` is new, at 16 (4 bytes)"])

    def test_a_class_of_its_own_is_named_with_its_parts(self):
        third = copy.deepcopy(AS_THEY_ARE["m32"])
        third["classes"]["Robot"] = copy.deepcopy(third["classes"]["Dog"])
        self.assertEqual(print_page.new_classes(AS_THEY_ARE["m32"], third),
                         ["a new class `Robot`, 16 bytes: `Animal` at 0, `Interf` at 8"])
        self.assertEqual(print_page.new_classes(AS_THEY_ARE["m32"], AS_THEY_ARE["m32"]), [])

    def test_shows_line_8_of_each_build_and_the_sentences(self):
        page = print_page.render_page("bases-swapped", "What to notice.", "diff --git a/model/animal.h b/model/animal.h\n",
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
        text = print_page.render_catalogue([("bases-swapped", "Interf first: the Dog\nshares its address. More."),
                                        ("field-in-dog", "A field of its own.")])
        self.assertEqual(text.splitlines()[2:], [
            "| [`bases-swapped`](variants/bases-swapped.md) | Interf first: the Dog shares its address. |",
            "| [`field-in-dog`](variants/field-in-dog.md) | A field of its own. |"])


class Numbers(unittest.TestCase):
    def test_name_the_part_and_the_builds(self):
        facts = SWAPPED
        self.assertEqual(prose.inline(facts, "offset-interf-default-m32"), "0")
        self.assertEqual(prose.inline(facts, "minus-offset-animal-default-m32"), "-16 / -8")
        self.assertEqual(prose.inline(AS_THEY_ARE, "in-part-stamp-msabi"), "4")
        with self.assertRaises(KeyError):
            prose.inline(facts, "offset-robot-m32")


if __name__ == "__main__":
    unittest.main()
