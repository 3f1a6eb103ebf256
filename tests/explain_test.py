"""tests/explain_test.py - script/explain on learner programs that go wrong, each tried for real.

Each case copies a program of tests/fixtures/explain/ into a folder of its own,
outside the project, and explains it there into a page folder inside it, as a
learner would. What has no page (a file that does not compile, no main, a run
past its bound, a folder that cannot be written) ends with status 1, a line
naming the cause, and nothing written; what is explained all the same (no
class with a table, a program that reads its input, a crash on one build, a
build whose tools are missing) gets its page and its line. A program explained
again, unchanged, is not built or run again; changed, it is.
"""
import glob
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FIXTURES = os.path.join(HERE, "fixtures", "explain")
EXPLAIN = os.path.join(ROOT, "script", "explain")
PRESETS = ("default", "m32", "mingw", "msabi")
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import entries_test  # noqa: E402 (beside this: its readers of the compilers' dumps of the tables)
import layout_probe_test  # noqa: E402 (beside this: its reader of clang's dump of the layouts)


def explain(where, *args, env=None, stdin=subprocess.DEVNULL, timeout=600):
    return subprocess.run([sys.executable, EXPLAIN] + list(args), cwd=where, env=env, stdin=stdin,
                          capture_output=True, text=True, timeout=timeout, check=False)


def listing(folder):
    """Every file under folder with its size and time of change."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            found[os.path.relpath(path, folder)] = (os.stat(path).st_size, os.stat(path).st_mtime_ns)
    return found


def project_state():
    """What git says of the project's files, the ignored ones too, but the build trees."""
    out = subprocess.run(["git", "status", "--porcelain", "--ignored", "--untracked-files=all"], cwd=ROOT,
                         capture_output=True, text=True, check=False)
    return sorted(line for line in out.stdout.splitlines() if not re.search(r"(^| |/)build/", line))


class Learner(unittest.TestCase):
    """A folder of the learner's own, with one fixture copied into it."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="explain-test-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def fixture(self, name):
        shutil.copy(os.path.join(FIXTURES, name), self.home)
        return name

    def data(self, name, *args, **options):
        out = explain(self.home, self.fixture(name), "-o", "page", "--json", *args, **options)
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout), out.stderr


def ours(home):
    """The command lines of the processes that run something of the learner's
    folder: its builds and programs, a Windows one under Wine included."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as text:
                command = text.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        windows = home.replace("/", "\\")
        if (home in command or windows in command) and not command.startswith(sys.executable + " " + EXPLAIN):
            found.append(command)
    return found


class Refused(Learner):
    def test_each_cause_ends_in_its_line_with_no_page_and_nothing_left(self):
        cases = [
            ("broken.cpp", [], r"broken\.cpp does not compile \(x86_64 build\):\nbroken\.cpp:10:\d+: error: "),
            ("no_main.cpp", [], r"no main: no_main\.cpp defines no main function"),
            ("endless.cpp", ["--bound", "2"], r"stopped: the program ran past its bound of 2 s on the \S"),
        ]
        for name, args, said in cases:
            with self.subTest(name):
                self.fixture(name)
                before = listing(self.home)
                start = time.monotonic()
                out = explain(self.home, name, "-o", "page", *args)
                self.assertEqual(out.returncode, 1, out.stderr)
                self.assertRegex(out.stderr, "^explain: " + said)
                self.assertLessEqual(len(out.stderr.splitlines()), 4, out.stderr)
                # The folder it made goes with it: the learner's folder is as it was.
                self.assertEqual(listing(self.home), before)
                self.assertLess(time.monotonic() - start, 120)
        # A run stopped at its bound leaves none of its processes behind, Wine's program neither.
        time.sleep(1)
        self.assertEqual(ours(self.home), [])

    def test_an_interrupt_ends_every_process_it_started_and_leaves_no_page(self):
        self.fixture("endless.cpp")
        before = listing(self.home)
        with subprocess.Popen([sys.executable, EXPLAIN, "endless.cpp", "-o", "page", "--bound", "120"],
                              cwd=self.home, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True) as run:
            # Interrupted once the programs run: each build's, and Wine's.
            deadline = time.monotonic() + 120
            while sum("program" in c for c in ours(self.home)) < 4 and time.monotonic() < deadline:
                time.sleep(0.2)
            run.send_signal(signal.SIGINT)
            _, said = run.communicate(timeout=60)
        self.assertEqual((run.returncode, said), (130, "explain: stopped by SIGINT; nothing is written\n"))
        self.assertEqual(listing(self.home), before)
        time.sleep(1)
        self.assertEqual(ours(self.home), [])


class ExplainedAllTheSame(Learner):
    def test_no_class_with_a_table_is_a_page_of_the_layouts(self):
        data, said = self.data("no_table.cpp")
        for preset in PRESETS:
            facts = data["builds"][preset]["facts"]
            self.assertEqual(facts["tables"], [], preset)
            self.assertEqual(sorted(facts["classes"]), ["Point", "Tagged"], preset)
            self.assertEqual(data["builds"][preset]["output"], "1 2 a\n", preset)
            self.assertEqual(data["builds"][preset]["trace"]["calls"], [], preset)
        self.assertIn("no class of the program has a virtual table", said)
        out = explain(self.home, "no_table.cpp", "-o", "page")
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(os.path.join(self.home, "page", "README.md"), encoding="utf-8") as page:
            text = page.read()
        for name in ("Point", "Tagged"):
            self.assertIn(name, text)

    def test_a_program_that_reads_its_input_gets_none_and_does_not_wait(self):
        # explain's own input stays open and empty: a run that read it would wait for ever.
        reader, writer = os.pipe()
        self.addCleanup(os.close, writer)
        try:
            data, said = self.data("reads_input.cpp", stdin=reader, timeout=300)
        finally:
            os.close(reader)
        self.assertTrue(data["reads_input"])
        for preset in PRESETS:
            self.assertEqual(data["builds"][preset]["output"], "no input\nhello nobody\n", preset)
            self.assertEqual(data["builds"][preset]["status"], 0, preset)
            self.assertEqual([c["reached"] for c in data["builds"][preset]["trace"]["calls"]][:1],
                             ["Greeter::greet(char const*)"], preset)
        self.assertIn("the program reads standard input: each run was given none", said)

    def test_a_crash_on_one_build_is_named_and_the_others_are_shown(self):
        data, said = self.data("crash_wide.cpp")
        wide = data["builds"]["default"]
        self.assertEqual((wide["signal"], wide["status"], wide["output"], wide["trace"]),
                         ("SIGSEGV", 139, "value 2\n", None))
        for preset in ("m32", "mingw", "msabi"):
            build = data["builds"][preset]
            self.assertEqual((build["signal"], build["status"], build["output"]), (None, 0, "value 2\nagain 2\n"),
                             preset)
            reached = [c["reached"] for c in build["trace"]["calls"]]
            self.assertEqual(reached[:2], ["Derived::value() const"] * 2, preset)
            self.assertEqual(len(reached), 3, preset)  # and the virtual destructor, through delete
        self.assertIn("on the x86_64 build the program was stopped by SIGSEGV", said)

    def test_a_program_the_microsoft_abi_build_cannot_link_is_shown_on_the_others(self):
        data, said = self.data("streams.cpp")
        missing = data["builds"]["msabi"]["missing"]
        self.assertRegex(missing, r"^does not build for this target \(its C\+\+ runtime here is msvcrt\.dll's.*\): "
                                  r"\S+:\d+:\d+: error: ")
        self.assertIsNone(data["builds"]["msabi"]["facts"])
        for preset in ("default", "m32", "mingw"):
            self.assertEqual(data["builds"][preset]["output"], "said\n", preset)
            self.assertEqual(len(data["builds"][preset]["trace"]["calls"]), 2, preset)
        self.assertIn("the Windows (Microsoft ABI) build is missing: does not build for this target", said)

    def test_a_build_whose_tools_are_missing_is_named_with_its_install_line(self):
        # A PATH of every tool here but clang's: the Microsoft-ABI build cannot be made.
        farm = os.path.join(self.home, "tools")
        os.mkdir(farm)
        for folder in os.environ["PATH"].split(os.pathsep):
            if not os.path.isdir(folder):
                continue
            for name in os.listdir(folder):
                if re.match(r"^clang(\+\+)?(-\d+)?$", name) or os.path.lexists(os.path.join(farm, name)):
                    continue
                os.symlink(os.path.join(folder, name), os.path.join(farm, name))
        env = dict(os.environ, PATH=farm)
        data, said = self.data("crash_wide.cpp", env=env)
        missing = data["builds"]["msabi"]["missing"]
        # The install line is script/bootstrap's for whoever runs it: root's as it is,
        # anyone else's through sudo, or su where there is no sudo.
        self.assertRegex(missing, r"^clang\+\+ is missing; install it with: (\S*script/bootstrap msabi|"
                                  r"sudo \S*script/bootstrap msabi|su -c '\S*script/bootstrap msabi')$")
        self.assertIsNone(data["builds"]["msabi"]["facts"])
        for preset in ("default", "m32", "mingw"):
            self.assertIsNone(data["builds"][preset]["missing"], preset)
            self.assertIn("Derived", data["builds"][preset]["facts"]["classes"], preset)
        self.assertIn("the Windows (Microsoft ABI) build is missing: clang++ is missing", said)
        out = explain(self.home, "crash_wide.cpp", "-o", "page", env=env)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(os.path.join(self.home, "page", "README.md"), encoding="utf-8") as page:
            self.assertIn("clang++ is missing", page.read())


def namespace():
    """How this user makes a mount namespace of its own, or None where it cannot."""
    command = ["unshare", "--mount"] if os.geteuid() == 0 else ["unshare", "--map-root-user", "--mount"]
    with tempfile.TemporaryDirectory() as point:
        try:
            tried = subprocess.run(command + ["sh", "-c", 'mount -t tmpfs tmpfs "$1"', "sh", point],
                                   capture_output=True, check=False)
        except OSError:
            return None
    return command if tried.returncode == 0 else None


# The learner's folder, a file system of its own mounted read-only in a mount
# namespace of the test's: the page's folder there, made or not yet.
READ_ONLY = """
set -e
mount -t tmpfs tmpfs "$1"
cp "$2" "$1/"
mkdir "$1/made"
mount -o remount,bind,ro "$1"
cd "$1"
shift 2
for folder in made new/page; do
    "$@" "$folder" 2>&1 || echo "status $?"
done
find . | sort
"""


class Sources(Learner):
    def test_every_class_of_every_source_is_read_in_a_folder_whose_name_has_a_space(self):
        # main's unit never names the Bird: the classes are those of every file given.
        folder = os.path.join(self.home, "my zoo")
        shutil.copytree(os.path.join(FIXTURES, "two_units"), folder)
        out = explain(self.home, "my zoo/main.cpp", "my zoo/zoo.cpp", "my zoo/zoo.h", "-o", "the page", "--json")
        self.assertEqual(out.returncode, 0, out.stderr)
        data = json.loads(out.stdout)
        self.assertEqual(data["sources"], ["my zoo/main.cpp", "my zoo/zoo.cpp", "my zoo/zoo.h"])
        for preset in PRESETS:
            build = data["builds"][preset]
            self.assertEqual(sorted(build["facts"]["classes"]), ["zoo::Animal", "zoo::Bird"], preset)
            self.assertEqual(build["output"], "tweet 4\n", preset)
            self.assertEqual([c["object"] for c in build["trace"]["calls"]], ["zoo::Bird"] * 2, preset)


class Folder(Learner):
    @unittest.skipUnless(namespace() or os.environ.get("CI") == "true",
                         "this user cannot mount a file system in a namespace of its own (unshare)")
    def test_a_folder_it_cannot_write_stops_it_before_it_builds(self):
        command = namespace()
        self.assertIsNotNone(command, "no mount namespace here, and with CI=true nothing may be skipped")
        mounted = os.path.join(self.home, "mounted")
        os.mkdir(mounted)
        out = subprocess.run(command + ["sh", "-c", READ_ONLY, "sh", mounted, os.path.join(FIXTURES, "no_table.cpp"),
                                        sys.executable, EXPLAIN, "no_table.cpp", "-o"],
                             capture_output=True, text=True, timeout=300, check=False)
        self.assertEqual(out.stdout.splitlines(), [
            "explain: made cannot be written (Read-only file system), so nothing is built or written",
            "status 1",
            "explain: new/page cannot be made: . cannot be written (Read-only file system), so nothing is "
            "built or written",
            "status 1",
            ".", "./made", "./no_table.cpp"], out.stderr)

    def test_an_unchanged_program_is_not_built_again_and_nothing_outside_its_folder_is_touched(self):
        self.fixture("crash_wide.cpp")
        project = project_state()
        out = explain(self.home, "crash_wide.cpp", "-o", "page")
        self.assertEqual(out.returncode, 0, out.stderr)
        first = listing(self.home)
        self.assertEqual(sorted(p for p in first if not p.startswith("page" + os.sep)), ["crash_wide.cpp"])
        self.assertIn(os.path.join("page", "README.md"), first)
        objects = [p for p in first if "program.dir" in p and p.endswith((".o", ".obj"))]
        self.assertEqual(len(objects), len(PRESETS), objects)
        start = time.monotonic()
        out = explain(self.home, "crash_wide.cpp", "-o", "page")
        again = time.monotonic() - start
        self.assertEqual(out.returncode, 0, out.stderr)
        # Nothing compiled, linked, run or traced again: every file as it was, but the folder's lock.
        changed = {p for p, v in listing(self.home).items() if first.get(p) != v}
        self.assertEqual({p for p in changed if not p.endswith(os.sep + "lock")}, set())
        with open(os.path.join(self.home, "crash_wide.cpp"), "a", encoding="utf-8") as source:
            source.write("// changed\n")
        out = explain(self.home, "crash_wide.cpp", "-o", "page")
        self.assertEqual(out.returncode, 0, out.stderr)
        after = listing(self.home)
        self.assertEqual([p for p in objects if after[p] == first[p]], [])
        self.assertEqual(project_state(), project)
        print("explained again, unchanged, in %.1f s" % again)


# Each build and the target for which clang lays its classes out the same way:
# a second compiler's word for g++'s builds, its own for the Microsoft ABI.
TARGETS = {"default": "x86_64-linux-gnu", "m32": "i686-linux-gnu", "mingw": "i686-w64-windows-gnu",
           "msabi": "i686-pc-windows-msvc"}


def clang_layouts(example, preset, source):
    """clang's record layouts of an example's classes on one build's target. For
    Windows, the Microsoft-ABI build's own command, from its
    compile_commands.json, gives the headers (mingw-w64's) and the target."""
    command = ["clang++", "--target=" + TARGETS[preset], "-std=c++20", source]
    if preset in ("mingw", "msabi"):
        with open(os.path.join(example, "build", "msabi", "compile_commands.json"), encoding="utf-8") as text:
            entry = json.load(text)[0]
        words = shlex.split(entry["command"])
        command = [w if not w.startswith("--target=") else "--target=" + TARGETS[preset]
                   for k, w in enumerate(words) if w != "-c" and "-o" not in words[k - 1:k + 1]]
        self_check = [w for w in command if w.startswith("--target=")]
        assert self_check == ["--target=" + TARGETS[preset]], command
    out = subprocess.run(command + ["-fsyntax-only", "-Xclang", "-fdump-record-layouts-complete"],
                         capture_output=True, text=True, check=True)
    return layout_probe_test.records_of(out.stdout)


def table_problems(example, preset, facts):
    """Where the tables read from a build of an example differ from its own
    compiler's dump of them: g++'s (-fdump-lang-class) on the Itanium builds,
    clang's (-fdump-vtable-layouts) on the Microsoft-ABI one, each compiling the
    source with the build's own command (its compile_commands.json)."""
    with open(os.path.join(example, "build", preset, "compile_commands.json"), encoding="utf-8") as text:
        entry = json.load(text)[0]
    words = shlex.split(entry["command"])
    command = [w for k, w in enumerate(words) if w != "-c" and "-o" not in words[k - 1:k + 1]]
    with tempfile.TemporaryDirectory() as scratch:
        if preset == "msabi":
            out = subprocess.run(command + ["-S", "-o", os.devnull, "-Xclang", "-fdump-vtable-layouts"],
                                 capture_output=True, text=True, check=True, cwd=entry["directory"])
            return entries_test.against_dump(as_clang_names(facts), "microsoft", out.stdout)
        subprocess.run(command + ["-c", "-o", os.devnull, "-fdump-lang-class", "-dumpdir", scratch + os.sep,
                                  "-dumpbase", "dump"], capture_output=True, text=True, check=True,
                       cwd=entry["directory"])
        with open(os.path.join(scratch, "dump.001l.class"), encoding="utf-8") as text:
            said = text.read()
    # g++'s dump writes a slot that holds 0, a destructor's of an abstract class, as the number 0.
    return [p for p in entries_test.against_gcc_dump(facts, said)
            if not re.search(r'\{"kind": "null", .*\}, g\+\+\'s \{"kind": "offset", "value": 0\}$', p)]


def as_clang_names(facts):
    """The facts with Microsoft's deleting destructors named as clang's dump
    names them ("geo::Circle::~Circle() [scalar deleting]"), from the entry's
    method and variant."""
    copy = json.loads(json.dumps(facts))
    for table in copy["tables"]:
        for entry in table["entries"]:
            if entry.get("variant") == "deleting" and "`scalar deleting dtor'" in entry.get("function", ""):
                owner = entry["function"].split("::`scalar deleting dtor'")[0]
                entry["function"] = "%s::%s() [scalar deleting]" % (owner, entry["method"])
    return copy


class ExamplesAgainstDumps(unittest.TestCase):
    def test_each_examples_classes_and_tables_are_what_the_compilers_own_dumps_say_on_each_build(self):
        examples = sorted(glob.glob(os.path.join(ROOT, "examples", "*", "")))
        self.assertGreaterEqual(len(examples), 3)
        for example in examples:
            name = os.path.basename(os.path.dirname(example))
            source = os.path.join("examples", name, name + ".cpp")
            out = explain(ROOT, source, "-o", os.path.join("examples", name), "--json")
            self.assertEqual(out.returncode, 0, out.stderr)
            data = json.loads(out.stdout)
            for preset in PRESETS:
                with self.subTest(example=name, build=preset):
                    records = clang_layouts(os.path.join(ROOT, "examples", name), preset, os.path.join(ROOT, source))
                    facts = data["builds"][preset]["facts"]
                    self.assertTrue(facts["classes"])
                    for cls, read in facts["classes"].items():
                        tables = [t for t in facts["tables"] if t["class"] == cls]
                        self.against(read, records[cls], tables, "%s, %s" % (preset, cls))
                    self.assertTrue(facts["tables"])
                    self.assertEqual(table_problems(os.path.join(ROOT, "examples", name), preset, facts), [])

    def against(self, read, record, tables, where):
        self.assertEqual(read["size"], record["size"], where)
        placed = all(p["offset"] is not None for p in read["parts"])
        # Only a table of the class places its virtual bases: with one, each is placed.
        self.assertTrue(placed or not tables, "%s: a part is not placed" % where)
        parts = {(p["class"], p["offset"]) for p in read["parts"] if p["offset"] is not None}
        fields = {(f["name"], f["offset"]) for f in read["layout"] if f["kind"] == "field"}
        kinds = {kind: {f["offset"] for f in read["layout"] if f["kind"] == kind} for kind in ("vptr", "vbptr")}
        dumped = {"parts": {(path[-1], at[0]) for path, at in record["parts"].items()},
                  "fields": {(key[1], at) for key, at in record["fields"].items()},
                  "vptr": record["vptrs"], "vbptr": record["vbptrs"]}
        found = {"parts": parts, "fields": fields, "vptr": kinds["vptr"], "vbptr": kinds["vbptr"]}
        for key, value in found.items():
            if placed:
                self.assertEqual(value, dumped[key], "%s: %s" % (where, key))
            else:
                # A virtual base that no table of the program places: what is read is the dump's.
                self.assertLessEqual(value, dumped[key], "%s: %s" % (where, key))


if __name__ == "__main__":
    unittest.main()
