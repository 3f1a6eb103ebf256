"""tests/calls_test.py - the calls that script/trace saw, joined onto the class model and printed, whatever the classes.

The fixtures are facts that script/facts.py read from real builds, each with the
records of a run of the same program (script/trace --json). The one joined here
is a hierarchy with a base twice (facts-common-base.json: a class under both
bases of the class that line 8 shows): its two parts of that class have
pointers of their own, told apart only by their paths, so a call joined by the
class that declares the pointer, or by the first part of that class, is joined
to the wrong part. The test takes its classes, parts and offsets from the
fixture, and knows none by name.
"""
import copy
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# The test leaves the source tree as it was: no bytecode of the scripts in script/.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "script"))
from demo import calls, model, print_calls  # noqa: E402 (script/demo/)
sys.path.insert(0, HERE)
import trace_check  # noqa: E402 (tests/trace_check.py, beside this)


def fixture(name):
    with open(os.path.join(HERE, "fixtures", "facts-%s.json" % name), encoding="utf-8") as text:
        return json.load(text)


COMMON_BASE, SWAPPED = fixture("common-base"), fixture("bases-swapped")
TRACED = [preset for preset, build in COMMON_BASE.items() if build.get("trace")]


def pointers(build, cls):
    """{offset: path of the part that declares it} of each pointer to a table in a whole cls."""
    return {f["offset"]: f["path"] for f in build["classes"][cls]["layout"] if f["kind"] == "vptr"}


class JoinedToTheirParts(unittest.TestCase):
    def test_the_fixture_reads_a_pointer_of_each_part_of_a_class_twice(self):
        """The case the join must get right is in the records: calls on one
        object through two pointers that parts of one class declare."""
        for preset in TRACED:
            with self.subTest(preset=preset):
                build = COMMON_BASE[preset]
                seen = {}
                for call in build["trace"]["calls"]:
                    path = pointers(build, call["object"]).get(call["vptr_at"] - call["object_at"])
                    if path:
                        seen.setdefault((call["object"], path[-1]), set()).add(tuple(path))
                self.assertTrue([paths for paths in seen.values() if len(paths) == 2], seen)

    def test_each_call_is_joined_to_the_part_whose_pointer_it_read(self):
        for preset in TRACED:
            build = COMMON_BASE[preset]
            for call in calls.join(build, build["trace"]):
                with self.subTest(preset=preset, call=call["source"], offset=call["part_offset"]):
                    offset = call["vptr_at"] - call["object_at"]
                    self.assertEqual(call["part_offset"], offset)
                    self.assertEqual(call["part"]["offset"], offset)
                    # The part holds the pointer: the path of the part that
                    # declares it runs through the part read.
                    declared = pointers(build, call["object"])[offset]
                    self.assertEqual(declared[:len(call["part"]["path"])], call["part"]["path"])
                    # Of the parts that share the pointer, the one read is the
                    # outermost below the whole object: the base that main's
                    # pointer is of, not the one inside it that declares the pointer.
                    if len(declared) > 1:
                        self.assertEqual(len(call["part"]["path"]), 2)
                    self.assertEqual(call["label"], model.part_label(build, call["object"], call["part"]))

    def test_two_pointers_of_one_class_are_two_parts_with_two_labels(self):
        for preset in TRACED:
            with self.subTest(preset=preset):
                build = COMMON_BASE[preset]
                on = {}
                for call in calls.join(build, build["trace"]):
                    found = (tuple(call["part"]["path"]), call["label"])
                    on.setdefault(call["object"], {})[call["part_offset"]] = found
                twice = [found for found in on.values() if len(found) == 2]
                self.assertTrue(twice, on)
                for found in twice:
                    (first, first_label), (second, second_label) = found.values()
                    self.assertNotEqual(first, second)
                    self.assertNotEqual(first_label, second_label)

    def test_the_entry_read_holds_the_function_reached(self):
        for preset in TRACED:
            build = COMMON_BASE[preset]
            tables = {t["name"]: t for t in build["tables"]}
            for call in calls.join(build, build["trace"]):
                with self.subTest(preset=preset, call=call["source"], offset=call["part_offset"]):
                    entry = tables[call["table"]]["entries"][call["entry"]]
                    self.assertEqual(call["kind"], entry["kind"])
                    self.assertIn(call["reached"], (entry.get("function"), entry.get("symbol")))
                    # The pointer points into the table at the entry the facts say.
                    point = [p["entry"] for p in tables[call["table"]]["points"] if p["offset"] == call["part_offset"]]
                    self.assertEqual(call["entry"], point[0] + (call["slot_at"] - call["vptr"]) // build["pointer"])

    def test_a_field_is_named_by_where_its_bytes_changed(self):
        """Bytes that change in the second part of the class that is there twice
        are that part's field, named with its part where the name is not enough."""
        for preset in TRACED:
            with self.subTest(preset=preset):
                build = copy.deepcopy(COMMON_BASE[preset])
                call = build["trace"]["calls"][-1]
                layout = build["classes"][call["object"]]["layout"]
                names = [f["name"] for f in layout if f["kind"] == "field"]
                twice = [f for f in layout if f["kind"] == "field" and names.count(f["name"]) == 2][-1]
                after = bytearray.fromhex(call["after"])
                after[twice["offset"]:twice["offset"] + twice["size"]] = (41).to_bytes(twice["size"], "little")
                call["after"] = after.hex()
                joined = calls.join(build, build["trace"])[-1]
                changed = [c for c in joined["changed"] if c["field"] == twice["name"]]
                self.assertEqual([(c["path"], c["offset"], c["after"]) for c in changed],
                                 [(twice["path"], twice["offset"], 41)])
                part = model.part_label(build, call["object"], model.find_part(build, call["object"], twice["path"]))
                text = [r[1] for r in print_calls.rows(build, build["trace"], joined) if r[0] == "change"]
                self.assertIn("%s of the %s part: 41 at " % (twice["name"], part), "\n".join(text))

    def test_records_of_another_build_do_not_join(self):
        """Each build's records name its own tables and offsets: joined onto the
        facts of a build of another pointer size or ABI, they say which call the
        facts do not explain. (Two builds of one ABI and size may agree.)"""
        for facts_of in TRACED:
            for records_of in TRACED:
                ours, theirs = COMMON_BASE[facts_of], COMMON_BASE[records_of]
                if (ours["abi"], ours["pointer"]) == (theirs["abi"], theirs["pointer"]):
                    continue
                with self.subTest(facts=facts_of, records=records_of):
                    with self.assertRaises(calls.Mismatch):
                        calls.join(ours, theirs["trace"])


class FieldValues(unittest.TestCase):
    def test_a_field_reads_as_its_type_holds_it(self):
        """Its bytes as the debug information's type of the field says: signed
        or not, a float, a pointer; a member of a class type as its bytes."""
        cases = [("int32_t", "field", "ffffffff", -1), ("unsigned int", "field", "ffffffff", 2**32 - 1),
                 ("const std::uint16_t", "field", "feff", 0xfffe), ("long long", "field", "fe" + "ff" * 7, -2),
                 ("double", "field", "000000000000f83f", 1.5), ("float", "field", "0000c03f", 1.5),
                 ("const char *", "field", "10000080", 0x80000010), ("int (**)(void)", "vptr", "f8ffffff", 0xfffffff8),
                 ("vtordisp", "vtordisp", "fcffffff", -4), ("bool", "field", "01", True),
                 ("Point", "field", "0100000002000000", "0100000002000000")]
        for kind, role, data, value in cases:
            with self.subTest(type=kind):
                found = calls.value_of({"type": kind, "kind": role}, bytes.fromhex(data))
                self.assertEqual((found, type(found)), (value, type(value)))


class OnePrinterOfCalls(unittest.TestCase):
    def test_the_report_and_the_side_by_side_print_a_call_alike(self):
        for fixture_facts in (COMMON_BASE, SWAPPED):
            for preset in ("mingw", "msabi"):
                with self.subTest(preset=preset):
                    build = fixture_facts[preset]
                    call = calls.join(build, build["trace"])[-1]
                    report = print_calls.report(build, build["trace"])
                    side = print_calls.side_by_side([("left", build), ("right", build)])
                    for row in print_calls.rows(build, build["trace"], call):
                        self.assertIn(row[1], report)
                        self.assertIn(row[1], side)
                        if row[0] == "enter":
                            shown = print_calls.whose(build["trace"], call, row[3])
                            self.assertIn(shown, report)
                            self.assertIn(shown, side)

    def test_one_address_twice_on_line_8_is_both_of_its_values(self):
        """Where a class's pointer that the call reads comes first, line 8 is one
        address twice, and every printer says so."""
        for preset in ("mingw", "msabi"):
            with self.subTest(preset=preset):
                build = SWAPPED[preset]
                first, second = build["trace"]["line8"]
                self.assertEqual(first, second)
                side = print_calls.side_by_side([("left", build), ("right", build)])
                self.assertIn("both of line 8's values", side)
                self.assertNotIn("line 8's first value", side)
                self.assertNotIn("line 8's first value", print_calls.report(build, build["trace"]))


class TraceChecked(unittest.TestCase):
    """The checks of a trace (tests/trace_check.py) on the fixture's records, and
    on the records of a main that calls, after the last call, a method that the
    class does not override through the same pointer: a method of the part's
    own class, which takes the part as this in either ABI and sets the field
    back to 0."""

    @staticmethod
    def arguments(build, records):
        """What trace_test.sh hands the check, here taken from the records: the
        call through the part line 8 shows, its part's offset and its field."""
        first, second = records["line8"]
        joined = calls.join(build, records)
        k = max(k for k, c in enumerate(joined) if c["object_at"] == second and c["this"] == first)
        last, change = joined[k], joined[k]["changed"][0]
        return (build["abi"], len(records["calls"]), last["part_offset"], change["offset"],
                last["object"], last["part"]["class"], records["calls"][k], change)

    def test_the_fixture_s_records_hold(self):
        for preset in TRACED:
            with self.subTest(preset=preset):
                build = COMMON_BASE[preset]
                records = build["trace"]
                abi, dispatched, apart, field, whole, part, _, _ = self.arguments(build, records)
                self.assertEqual(trace_check.problems(build, records, abi, dispatched, apart, field, whole, part), [])

    def test_a_method_of_the_part_s_own_takes_the_part_on_every_build(self):
        for preset in TRACED:
            with self.subTest(preset=preset):
                build = COMMON_BASE[preset]
                records = copy.deepcopy(build["trace"])
                abi, dispatched, apart, field, whole, part, last, change = self.arguments(build, records)
                after = bytearray.fromhex(last["after"])
                after[change["offset"]:change["offset"] + change["size"]] = bytes(change["size"])
                records["calls"].append(dict(last, source="pointer->forget();", reached="%s::forget()" % part,
                                             steps=[], before=last["after"], after=after.hex()))
                self.assertEqual(trace_check.problems(build, records, abi, dispatched + 1, apart, field, whole, part),
                                 [])
                # The same call, had it stepped back to the whole as a method of its own does, is a fault.
                records["calls"][-1]["steps"] = [{"by": -apart, "reached": "%s::forget()" % part,
                                                  "this": last["object_at"]}]
                self.assertTrue(trace_check.problems(build, records, abi, dispatched + 1, apart, field, whole, part))


if __name__ == "__main__":
    unittest.main()
