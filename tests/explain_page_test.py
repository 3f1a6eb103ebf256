"""tests/explain_page_test.py - the page of a learner's own program shows every class with a table, every
build and every virtual call of main that its data holds, whatever the classes.

The fixtures are the data that script/explain hands its page printer, as
script/explain --json gave it of small learner programs (each build with the
program's flags, -O0 and debug information; demo/reading.py's facts, the
calls of script/trace joined by demo/calls.py): explain-garden.json of
learner/garden.cpp (a class in a namespace with three bases, one of them
abstract, a class with one base, and one with no virtual function),
explain-points.json of learner/points.cpp (classes with no virtual function),
explain-shapes.json of learner/shapes.cpp (a virtual destructor, two calls on
one line), explain-fragile.json of learner/fragile.cpp (a crash on one build),
explain-garden-no-mingw.json of garden.cpp with mingw-w64 off the PATH,
explain-office.json of learner/office.cpp (a diamond in a namespace).
The README's own fixtures of a virtual base and of a base twice are given the
same form, as explain would read those programs. A test that needs another
run (a crash, a build not made) changes a copy as that run would have.
"""
import copy
import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The test leaves the source tree as it was: no bytecode in script/.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "script"))
from demo import builds, calls, print_calls, print_explain, print_text  # noqa: E402 (script/demo/)


def load(name):
    with open(os.path.join(HERE, "fixtures", name), encoding="utf-8") as text:
        return json.load(text)


TITLES = {p: builds.column_title([p]) for p in ("default", "m32", "mingw", "msabi")}


def as_explained(facts, title):
    """A README fixture (a build's facts and trace a preset) as script/explain
    hands a program's builds to the page: static facts, run and joined trace."""
    data = {"title": title, "sources": [title + ".cpp"], "flags": "-std=gnu++20 -O0 -gdwarf-4",
            "reads_input": False, "bound": 10, "builds": {}}
    for preset in ("default", "m32", "mingw", "msabi"):
        build = facts[preset]
        static = {key: build[key] for key in ("abi", "pointer", "classes", "tables", "thunks")}
        records = dict(build["trace"], line8=None, calls=calls.join(build, build["trace"]))
        data["builds"][preset] = {
            "title": TITLES[preset], "abi": build["abi"], "missing": None,
            "facts": static, "output": build.get("output") or build["trace"].get("output") or "",
            "status": build["trace"]["exit"], "signal": None, "trace": records, "warnings": ""}
    return data


GARDEN, POINTS = load("explain-garden.json"), load("explain-points.json")
# A virtual destructor, which main calls through a base, and two calls on one line.
SHAPES = load("explain-shapes.json")
# garden.cpp explained where mingw-w64 is missing, which both Windows builds need.
NO_MINGW = load("explain-garden-no-mingw.json")
# A diamond: a virtual base under two, one of which no whole object is made of.
OFFICE = load("explain-office.json")
# A call through a pointer left null on x86_64 alone (learner/fragile.cpp): its run ends by a signal.
FRAGILE = load("explain-fragile.json")
# Classes that the learner's fixtures lack: a virtual base, which Microsoft's
# ABI lays out otherwise, and a class that is two parts of one.
VIRTUAL_BASE = as_explained(load("facts-virtual-base.json"), "virtual-base")
COMMON_BASE = as_explained(load("facts-common-base.json"), "common-base")
WITH_TABLES = (("garden", GARDEN), ("shapes", SHAPES), ("fragile", FRAGILE), ("office", OFFICE),
               ("virtual-base", VIRTUAL_BASE), ("common-base", COMMON_BASE))


def made(data):
    return {p: b for p, b in data["builds"].items() if not b.get("missing")}


def with_table(data):
    """The classes that hold a table pointer on some build, as the facts say."""
    return sorted({name for build in made(data).values() for name, cls in build["facts"]["classes"].items()
                   if any(f["kind"] == "vptr" for f in cls["layout"])})


def sections(page, level="## "):
    """The page's sections of one level: heading -> text up to the next of that level or above."""
    return dict(section_list(page, level))


def section_list(page, level):
    """The page's sections of one level, in order, as [(heading, text)]."""
    found = []
    for line in page.splitlines():
        if line.startswith("#") and len(line) - len(line.lstrip("#")) <= len(level) - 1:
            found.append((line, []) if line.startswith(level) else (None, []))
            continue
        if found:
            found[-1][1].append(line)
    return [(heading, "\n".join(lines)) for heading, lines in found if heading]


def fields_table(text):
    """The first Markdown table of a class's section: its heads and its rows of cells."""
    lines = text.splitlines()
    start = next(k for k, line in enumerate(lines) if line.startswith("| "))
    rows = []
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        if not line.startswith("|---"):
            rows.append(line)
    split = [[cell.strip() for cell in row.strip("|").split("|")] for row in rows]
    return split[0], split[1:]


def column_of(heads, title):
    hits = [k for k, head in enumerate(heads) if title in [t.strip() for t in head.split(",")]]
    return hits[0] if len(hits) == 1 else None


class EveryClassEveryBuild(unittest.TestCase):
    def test_each_class_with_a_table_has_its_section_and_picture(self):
        for label, data in WITH_TABLES:
            files = print_explain.render_explain(data)
            page = sections(files["README.md"])
            names = with_table(data)
            self.assertTrue(names, label)
            dots = [f for f in files if f.endswith(".dot")]
            self.assertEqual(len(dots), len(names), (label, dots))
            for name in names:
                heading = "## `%s`" % name
                self.assertIn(heading, page, label)
                linked = re.findall(r"\]\(([^)]+)\.svg\)", page[heading])
                self.assertEqual(len(linked), 1, (label, name))
                dot = files[linked[0] + ".dot"]
                self.assertIn("a %s, 32-bit x86" % name, dot)
                # Every field of every 32-bit layout is a row of the picture's object.
                for preset in ("m32", "mingw", "msabi"):
                    for field in builds.layout(data["builds"][preset]["facts"], name):
                        self.assertRegex(dot, r">%d: [^<]*%s" % (field["offset"], re.escape(
                            field["name"] if field["kind"] == "field" else field["kind"])), (label, name, preset))

    def test_each_build_has_its_column_of_offsets_in_each_class_s_fields(self):
        for label, data in WITH_TABLES + (("points", POINTS),):
            page = sections(print_explain.render_explain(data)["README.md"])
            names = with_table(data) or sorted(made(data)["default"]["facts"]["classes"])
            for name in names:
                heads, rows = fields_table(page["## `%s`" % name])
                for preset, build in made(data).items():
                    at = column_of(heads, build["title"])
                    self.assertIsNotNone(at, "%s: %s has no column in %s's fields: %s" % (label, preset, name, heads))
                    cls = build["facts"]["classes"][name]
                    shown = sorted(int(row[at]) for row in rows if "sizeof" not in row[0] and row[at] != "-")
                    self.assertEqual(shown, sorted(f["offset"] for f in cls["layout"]), (label, name, preset))
                    self.assertEqual([row[at] for row in rows if "sizeof" in row[0]], [str(cls["size"])])

    def test_each_function_of_each_table_is_in_its_class_s_tables(self):
        for label, data in WITH_TABLES:
            page = sections(print_explain.render_explain(data)["README.md"])
            for name in with_table(data):
                text = page["## `%s`" % name]
                for preset, build in made(data).items():
                    for table in (t for t in build["facts"]["tables"] if t["class"] == name):
                        for entry in table["entries"]:
                            if entry["kind"] in ("function", "thunk"):
                                self.assertIn(builds.short(entry["function"]), text, (label, name, preset))
                            # An Itanium thunk with the instructions that step `this`, on each build.
                            if entry["kind"] == "thunk" and build["abi"] == "itanium":
                                code = build["facts"]["thunks"][entry["symbol"]]
                                self.assertTrue(code, entry["symbol"])
                                self.assertIn(" then ".join("`%s`" % line for line in code), text, (label, preset))
                        if build["abi"] == "microsoft":
                            part = builds.part_at(build["facts"], name, table["points"][0]["offset"])
                            self.assertRegex(text, r"%s -> \[1\]" % re.escape(part), (label, name))

    def test_each_class_without_a_table_is_named_with_its_size_on_each_build(self):
        for label, data in WITH_TABLES:
            page = sections(print_explain.render_explain(data)["README.md"])
            plain = [n for n in made(data)["default"]["facts"]["classes"] if n not in with_table(data)]
            for name in plain:
                self.assertNotIn("## `%s`" % name, page, label)
                named = re.search(r"`%s`, ([^`]*) bytes" % re.escape(name), page["## The other classes"])
                self.assertTrue(named, (label, name))
                for preset, build in made(data).items():
                    self.assertIn(str(build["facts"]["classes"][name]["size"]), named.group(1), (label, preset))
            self.assertEqual("## The other classes" in page, bool(plain), label)
        self.assertTrue(any(n not in with_table(GARDEN) for n in made(GARDEN)["default"]["facts"]["classes"]))

    def test_a_virtual_base_that_no_table_places_is_named_on_the_builds_it_is_not(self):
        seen = 0
        for label, data in WITH_TABLES:
            page = sections(print_explain.render_explain(data)["README.md"])
            for name in with_table(data):
                said = [line for line in page["## `%s`" % name].splitlines() if "no whole `%s`" % name in line]
                unplaced = {p: [part for part in b["facts"]["classes"][name]["parts"] if part["offset"] is None]
                            for p, b in made(data).items()}
                if not any(unplaced.values()):
                    self.assertFalse(said, (label, name))
                    continue
                seen += 1
                self.assertEqual(len(said), 1, (label, name))
                for preset, parts in unplaced.items():
                    self.assertEqual(TITLES[preset] in said[0], bool(parts), (label, name, preset, said))
                    for part in parts:
                        self.assertIn("`%s`" % part["class"], said[0])
        self.assertTrue(seen)

    def test_what_each_build_printed_is_on_the_page(self):
        for label, data in WITH_TABLES + (("points", POINTS),):
            page = print_explain.render_explain(data)["README.md"]
            printed = sections(page)["## What it printed"]
            for preset, build in made(data).items():
                self.assertIn(build["title"], printed, label)
                for line in build["output"].splitlines():
                    self.assertIn("    " + line, printed.splitlines(), (label, preset))
            self.assertIn("`%s`" % data["flags"], page)


class EveryCall(unittest.TestCase):
    def check_calls(self, label, data, sides):
        """Each call of each side's trace has one section, with its table's entry,
        each function it reached and `this` on entry, in its side's column."""
        page = section_list(print_explain.render_explain(data)["README.md"], "### ")
        keys = set()
        for preset in sides:
            records = data["builds"][preset]["trace"]
            pointer = "vfptr" if records["abi"] == "microsoft" else "vptr"
            seen = {}
            for call in records["calls"]:
                # The calls of one line and source, each in a section of its own, in order.
                key = (call["line"], call["source"])
                seen[key] = seen.get(key, 0) + 1
                keys.add(key + (seen[key],))
                found = [(h, text) for h, text in page if h.startswith("### `%s` (line %d" % (
                    call["source"], call["line"]))]
                self.assertGreaterEqual(len(found), seen[key], (label, preset, key))
                heading, block = found[seen[key] - 1]
                self.assertIn(data["builds"][preset]["title"], block.splitlines()[1], (label, heading))
                self.assertIn("%s part's %s, %s [%d]" % (call["label"], pointer, call["table"], call["entry"]),
                              block, (label, preset, heading))
                for reached, this in [(call["reached"], call["this"])] + [
                        (s["reached"], s["this"]) for s in call["steps"]]:
                    self.assertRegex(block, r"-> %s  this %s" % (re.escape(reached), print_calls.address(
                        records, this)), (label, preset, heading))
        self.assertEqual(len([h for h, _ in page if h.startswith("### `")]), len(keys), label)
        self.assertEqual(len({h for h, _ in page}), len(page), "two calls under one heading: %s" % label)

    def test_what_a_call_changed_is_shown_as_it_is_held(self):
        # An address as the build's %p writes it; a deleted object's bytes, the heap's, not at all.
        addresses = deleted = 0
        for label, data in WITH_TABLES:
            page = section_list(print_explain.render_explain(data)["README.md"], "### ")
            for preset in ("mingw", "msabi"):
                build, records = data["builds"][preset]["facts"], data["builds"][preset]["trace"]
                for call in records["calls"]:
                    block = "\n".join(text for heading, text in page if "(line %d" % call["line"] in heading)
                    entry = next(t for t in build["tables"] if t["name"] == call["table"])["entries"][call["entry"]]
                    if entry.get("variant") == "deleting":
                        deleted += 1
                        self.assertIn("the %s is deleted" % call["object"], block, (label, preset))
                        for change in call["changed"]:
                            self.assertNotIn(" at %s," % print_calls.address(records, change["at"]), block)
                        continue
                    for change in call["changed"]:
                        field = next(f for f in build["classes"][call["object"]]["layout"]
                                     if f["offset"] == change["offset"] and f["path"] == change["path"])
                        if calls.is_address(field):
                            addresses += 1
                            shown = print_calls.address(records, change["after"])
                        else:
                            shown = str(change["after"])
                        self.assertIn("%s: %s at %s" % (change["field"], shown, print_calls.address(
                            records, change["at"])), block, (label, preset))
        self.assertTrue(addresses and deleted, (addresses, deleted))

    def test_each_call_side_by_side_in_both_abis(self):
        for label, data in WITH_TABLES:
            self.check_calls(label, data, ("mingw", "msabi"))

    def test_without_windows_the_calls_are_32_bit_linux_s(self):
        self.check_calls("garden without mingw-w64", NO_MINGW, ("m32",))

    def test_without_the_target_the_itanium_side_is_another_build_s(self):
        data = copy.deepcopy(GARDEN)
        data["builds"]["mingw"] = dict(data["builds"]["mingw"], missing="i686-w64-mingw32-g++ is missing: install"
                                       " g++-mingw-w64-i686", facts=None, trace=None, output="", status=None)
        self.check_calls("garden without the target", data, ("m32", "msabi"))


class OneLineEach(unittest.TestCase):
    def lines_naming(self, page, words):
        """The lines of the page's notes, above its sections, that name all of words."""
        return [line for line in page.split("\n## ")[0].splitlines()
                if line.startswith("- ") and all(w in line for w in words)]

    def test_builds_whose_tools_are_missing_are_named_and_the_rest_written(self):
        # garden.cpp explained with mingw-w64 off the PATH: both Windows builds need it.
        missing = [p for p, b in NO_MINGW["builds"].items() if b["missing"]]
        self.assertEqual(sorted(missing), ["mingw", "msabi"])
        files = print_explain.render_explain(NO_MINGW)
        page = files["README.md"]
        for preset in missing:
            self.assertEqual(len(self.lines_naming(page, [TITLES[preset], NO_MINGW["builds"][preset]["missing"]])), 1)
        for name in with_table(NO_MINGW):
            heads, _ = fields_table(sections(page)["## `%s`" % name])
            self.assertEqual(len(heads), 2 + len(made(NO_MINGW)), heads)
        self.assertEqual(len([f for f in files if f.endswith(".dot")]), len(with_table(NO_MINGW)))
        self.assertIn("Windows (Microsoft ABI) has no column", sections(page)["## The virtual calls of `main`"])

    def test_a_missing_build_is_named_and_the_rest_written(self):
        for preset in ("default", "m32", "mingw", "msabi"):
            data = copy.deepcopy(GARDEN)
            reason = "the tools of %s are missing: sudo apt-get install something" % preset
            data["builds"][preset] = {"title": TITLES[preset], "abi": None, "compiler": None, "missing": reason,
                                      "facts": None, "output": "", "status": None, "signal": None, "trace": None,
                                      "warnings": ""}
            files = print_explain.render_explain(data)
            page = files["README.md"]
            self.assertEqual(len(self.lines_naming(page, [TITLES[preset], reason])), 1, preset)
            for name in with_table(data):
                heads, _ = fields_table(sections(page)["## `%s`" % name])
                self.assertIsNone(column_of(heads, TITLES[preset]), (preset, name, heads))
                for other, build in made(data).items():
                    self.assertIsNotNone(column_of(heads, build["title"]), (preset, other, name, heads))
            printed = sections(page)["## What it printed"]
            for other, build in made(data).items():
                self.assertIn(build["output"].splitlines()[-1], printed, (preset, other))
            # The pictures are of 32-bit x86: one a class while a 32-bit build is here.
            self.assertEqual(len([f for f in files if f.endswith(".dot")]), len(with_table(data)), preset)

    def test_without_a_32_bit_build_there_is_no_picture_and_a_line_says_why(self):
        data = copy.deepcopy(GARDEN)
        for preset in ("m32", "mingw", "msabi"):
            data["builds"][preset].update(missing="not here", facts=None, trace=None, output="", status=None)
        files = print_explain.render_explain(data)
        self.assertEqual(sorted(files), ["README.md"])
        self.assertEqual(len(self.lines_naming(files["README.md"], ["pictures", "32-bit"])), 1)
        self.assertNotIn(".svg)", files["README.md"])
        self.assertFalse(self.lines_naming(print_explain.render_explain(GARDEN)["README.md"], ["pictures"]))

    def test_a_microsoft_run_not_traced_is_named_where_its_calls_would_be(self):
        data = copy.deepcopy(GARDEN)
        data["builds"]["msabi"].update(signal="page fault on read access to 0x00000000", status=None, trace=None)
        calls_of = sections(print_explain.render_explain(data)["README.md"])["## The virtual calls of `main`"]
        self.assertIn("Windows (Microsoft ABI) has no column", calls_of.splitlines()[1])
        self.assertIn("page fault", calls_of.splitlines()[1])

    def test_a_crash_names_its_signal_and_the_build_still_shows_its_classes(self):
        # A real crash on one build (fragile.cpp on x86_64), and one made on a copy.
        made_up = copy.deepcopy(GARDEN)
        build = made_up["builds"]["m32"]
        build.update(signal="SIGSEGV", status=139, trace=None, output=build["output"].splitlines()[0] + "\n")
        for data in (FRAGILE, made_up):
            crashed = [p for p, b in data["builds"].items() if b.get("signal")]
            self.assertEqual(len(crashed), 1)
            title, signal = TITLES[crashed[0]], data["builds"][crashed[0]]["signal"]
            page = print_explain.render_explain(data)["README.md"]
            self.assertEqual(len(self.lines_naming(page, [title, signal])), 1, page)
            self.assertRegex(sections(page)["## The builds"], r"\| %s \|.*%s" % (re.escape(title), signal))
            for name in with_table(data):
                heads, _ = fields_table(sections(page)["## `%s`" % name])
                self.assertIsNotNone(column_of(heads, title), (name, heads))
            printed = sections(page)["## What it printed"]
            for preset, build in data["builds"].items():
                for line in build["output"].splitlines():
                    self.assertIn("    " + line, printed.splitlines(), (preset, line))
            self.assertIn("## The virtual calls of `main`", sections(page))

    def test_no_class_with_a_table_is_a_page_of_the_layouts(self):
        files = print_explain.render_explain(POINTS)
        page = files["README.md"]
        self.assertEqual(sorted(files), ["README.md"])
        self.assertEqual(len(self.lines_naming(page, ["No class", "virtual table"])), 1, page)
        found = sections(page)
        for name in made(POINTS)["default"]["facts"]["classes"]:
            self.assertIn("## `%s`" % name, found)
            self.assertNotIn("Its tables", found["## `%s`" % name])
        self.assertFalse([h for h in found if "call" in h], page)
        # Where a class has a table, the line is not written.
        self.assertFalse(self.lines_naming(print_explain.render_explain(GARDEN)["README.md"], ["No class"]))

    def test_a_program_that_reads_its_input_says_it_got_none(self):
        data = dict(GARDEN, reads_input=True)
        self.assertEqual(len(self.lines_naming(print_explain.render_explain(data)["README.md"],
                                               ["standard input"])), 1)
        self.assertFalse(self.lines_naming(print_explain.render_explain(GARDEN)["README.md"], ["standard input"]))


class PictureNames(unittest.TestCase):
    def test_each_class_has_a_file_of_its_own(self):
        for names in (["geo::Circle", "geo_circle", "Geo::circle"], ["a::B", "a::b::C", "A_b_c"], ["::", "__"]):
            found = print_explain.picture_names(names)
            self.assertEqual(len(set(found.values())), len(names), found)
            for stem in found.values():
                self.assertRegex(stem, r"^[a-z0-9][a-z0-9-]*$")


class ThePrintersTakeTheClass(unittest.TestCase):
    def test_tables_without_a_build_leave_its_side_out(self):
        facts = {p: b["facts"] for p, b in GARDEN["builds"].items()}
        name = next(n for n in with_table(GARDEN) if len(facts["msabi"]["classes"][n]["parts"]) > 2)
        whole = print_text.render_tables(facts, name)
        without = print_text.render_tables({p: f for p, f in facts.items() if p != "msabi"}, name)
        self.assertIn("vftable", json.dumps(facts["msabi"]["tables"]))
        self.assertRegex(whole, r"-> \[1\]")
        self.assertIn("not built here", without.splitlines()[1])
        self.assertEqual([line[:40] for line in whole.splitlines()[3:]],
                         [line[:40] for line in without.splitlines()[3:]][:len(whole.splitlines()) - 3])


if __name__ == "__main__":
    unittest.main()
