"""tests/kept_test.py - what a reader takes from a program is read once, and read again when the program or the reader changes.

script/facts.py keeps what it reads beside the program (kept), so that the
checks of a variant and script/readme read its facts and its trace once. Each
case here counts the reads: a kept read must be given back only while the
program's bytes, the reader's files and its settings are the ones it was read
under, while the entry is whole and of the reader's schema. Each reader's key
covers every part of it: its files (the scripts gdb loads among them) and every
tool whose output shapes what it reads, Wine by its version. A folder that cannot
keep (not this user's to write, read-only, full) says so in one line, leaves
nothing behind, and the reading is made all the same. tests/virtual_calls.py
keeps its count of main's virtual calls for every build tree's copy of the same
classes, under the same rule, in a folder pruned to the entries last used.

usage: kept_test.py [PROGRAM]    PROGRAM, a build's program, whose static read
                                 shows each command the reader runs
"""
import concurrent.futures
import contextlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The test leaves the source tree as it was: no bytecode of facts in script/.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "script"))
from demo import keeping, reading, runner  # noqa: E402 (script/demo/)

# A build's program, for the cases that read one for real.
PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else None


def rewrite(path, text, mode=None):
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    if mode is not None:
        os.chmod(path, mode)


def stored(path):
    with open(path, encoding="utf-8") as text:
        return json.load(text)


def as_nobody(body):
    """body() in a child process as the user nobody (whom modes stop, as they
    do not stop root), or here for a user other than root; its JSON answer."""
    if os.geteuid() != 0:
        return body()
    out, into = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            os.setgid(65534)
            os.setuid(65534)
            os.write(into, json.dumps(body()).encode())
        finally:
            os._exit(0)
    os.close(into)
    with os.fdopen(out) as answer:
        said = answer.read()
    os.waitpid(child, 0)
    return json.loads(said)


class Kept(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.program = os.path.join(self.folder.name, "inheritance-demo")
        self.reader = os.path.join(self.folder.name, "reader.py")
        for path, text in ((self.program, "a program"), (self.reader, "a reader")):
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        self.saved = keeping.READERS, keeping.TOOLS, keeping.SCHEMAS
        keeping.READERS = {"test": (self.reader,)}
        keeping.SCHEMAS = {"test": {"read": int}}
        # A tool of the reader's: a program in a folder first on PATH.
        self.tool = os.path.join(self.folder.name, "reader-tool")
        self.rewrite(self.tool, "#!/bin/sh\n")
        os.chmod(self.tool, 0o755)
        keeping.TOOLS = {"test": ("reader-tool",)}
        self.path = os.environ["PATH"]
        os.environ["PATH"] = self.folder.name + os.pathsep + self.path
        self.reads = 0

    def tearDown(self):
        keeping.READERS, keeping.TOOLS, keeping.SCHEMAS = self.saved
        os.environ["PATH"] = self.path
        self.folder.cleanup()

    def read(self, *settings, tools=()):
        def compute():
            self.reads += 1
            # What a reader gives: JSON's, whether read now or kept (keys become text).
            return {"read": self.reads, 8: (1, 2)}
        return keeping.kept(self.program, "test", compute, *settings, tools=tools)

    def edit_kept(self, change, digest):
        """Changes the facts of the kept entry, with its digest made anew or left."""
        entry = stored(self.program + ".test.json")
        change(entry["facts"])
        if digest:
            entry["digest"] = keeping.digest(entry["facts"])
        self.rewrite(self.program + ".test.json", json.dumps(entry))

    def rewrite(self, path, text):
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as out:
            out.write(text)

    def test_is_read_once_then_again_after_each_change(self):
        first = self.read("objdump")
        self.assertEqual(first, {"read": 1, "8": [1, 2]})
        self.assertEqual(self.read("objdump"), first)
        self.assertEqual(self.reads, 1)
        # Each change of what the read depends on reads it again.
        changes = [
            ("the program's bytes", lambda: self.rewrite(self.program, "a program, rebuilt")),
            ("the reader's files", lambda: self.rewrite(self.reader, "a reader, changed")),
            ("a new version of the reader's tool", lambda: self.rewrite(self.tool, "#!/bin/sh\n# 2\n")),
            ("a setting", lambda: None),
            ("a damaged file of what was kept", lambda: self.rewrite(self.program + ".test.json", "{")),
            ("a file of another shape", lambda: self.rewrite(self.program + ".test.json", "[]")),
            ("an entry cut short", lambda: os.truncate(self.program + ".test.json",
                                                      os.path.getsize(self.program + ".test.json") - 9)),
            # The key is right: what it keeps is not what was read.
            ("its facts changed by hand", lambda: self.edit_kept(lambda f: f.update(read=99), False)),
            ("its facts not of the reader's schema", lambda: self.edit_kept(lambda f: f.update(read="two"), True)),
            ("its facts without a field of the schema", lambda: self.edit_kept(lambda f: f.pop("read"), True)),
            ("bytes that are not text", lambda: self.rewrite(self.program + ".test.json", "\udcff{")),
        ]
        settings = "objdump"
        for reads, (change, make) in enumerate(changes, start=2):
            with self.subTest(change=change):
                make()
                if change == "a setting":
                    settings = "llvm-objdump"
                self.assertEqual(self.read(settings)["read"], reads)
                self.assertEqual(self.read(settings)["read"], reads)

    def test_readers_at_once_take_turns_and_the_second_gets_the_first_read(self):
        started = threading.Event()

        def slow():
            started.set()
            time.sleep(0.3)
            self.reads += 1
            return {"read": self.reads}
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            first = pool.submit(keeping.kept, self.program, "test", slow)
            started.wait()
            second = pool.submit(keeping.kept, self.program, "test", slow)
            self.assertEqual([first.result(), second.result()], [{"read": 1}, {"read": 1}])
        self.assertEqual(self.reads, 1)

    def test_beside_a_program_in_a_folder_it_cannot_write_it_reads_and_keeps_nothing(self):
        """Each read says so in one line; the folder holds what it held."""
        for path in (self.program, self.reader, self.tool):
            os.chmod(path, 0o755)
        os.chmod(self.folder.name, 0o555)

        def reads():
            said = []
            saved, sys.stderr = sys.stderr, io.StringIO()
            try:
                for _ in range(2):
                    said.append([self.read()["read"], sys.stderr.getvalue()])
                    sys.stderr = io.StringIO()
            finally:
                sys.stderr = saved
            return said, sorted(os.listdir(self.folder.name))
        try:
            said, left = as_nobody(reads)
        finally:
            os.chmod(self.folder.name, 0o755)
        self.assertEqual([read for read, _ in said], [1, 2])
        for _, lines in said:
            self.assertRegex(lines, r"^facts: cannot keep \S+inheritance-demo\.test\.json \(Permission denied\): "
                                    r"read without keeping it\n$")
        self.assertEqual(left, ["inheritance-demo", "reader-tool", "reader.py"])

    def test_what_it_kept_is_given_where_it_can_no_longer_keep(self):
        self.read()
        for path in (self.program, self.reader, self.tool):
            os.chmod(path, 0o755)
        os.chmod(self.folder.name, 0o555)
        try:
            self.assertEqual(as_nobody(lambda: [self.read()["read"], self.reads]), [1, 1])
        finally:
            os.chmod(self.folder.name, 0o755)

    def test_a_tool_is_one_by_its_name_its_path_or_a_link_and_another_where_the_name_leads_elsewhere(self):
        link = os.path.join(self.folder.name, "a-link")
        os.symlink(self.tool, link)
        for tools in (("reader-tool",), (self.tool,), (link,), ("a-link",)):
            with self.subTest(tools=tools):
                self.assertEqual(self.read(tools=tools)["read"], 1)
        # Another reader-tool first on PATH is another tool.
        elsewhere = os.path.join(self.folder.name, "bin")
        os.mkdir(elsewhere)
        rewrite(os.path.join(elsewhere, "reader-tool"), "#!/bin/sh\n", 0o755)
        os.environ["PATH"] = elsewhere + os.pathsep + os.environ["PATH"]
        self.assertEqual(self.read(tools=("reader-tool",))["read"], 2)

    def test_a_reading_not_of_its_schema_is_given_said_and_not_kept(self):
        stderr = io.StringIO()
        with contextlib.redirect_stderr(stderr):
            found = keeping.kept(self.program, "test", lambda: {"read": [1]})
        self.assertEqual(found, {"read": [1]})
        self.assertEqual(stderr.getvalue(), "facts: %s.test.json is not kept: the reading.read is not a whole number\n"
                         % keeping.shown(self.program))
        self.assertEqual(sorted(os.listdir(self.folder.name)),
                         ["inheritance-demo", "inheritance-demo.test.json.lock", "reader-tool", "reader.py"])

    def test_a_program_that_changes_while_it_is_read_keeps_nothing(self):
        def relinked():
            self.reads += 1
            self.rewrite(self.program, "a program, relinked while it was read")
            return {"read": self.reads}
        self.assertEqual(keeping.kept(self.program, "test", relinked)["read"], 1)
        self.assertFalse(os.path.exists(self.program + ".test.json"))
        self.assertEqual(self.read()["read"], 2)
        self.assertEqual(self.read()["read"], 2)

    def test_a_read_that_fails_keeps_nothing(self):
        def failing():
            raise runner.Unreadable("the debugger could not follow the run")
        with self.assertRaises(runner.Unreadable):
            keeping.kept(self.program, "test", failing)
        self.assertFalse(os.path.exists(self.program + ".test.json"))
        self.assertEqual(self.read()["read"], 1)


# A reading made in a folder of its own file system, mounted for the run in a
# mount namespace of its own: read-only, or full.
DRIVER = """
import json, os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
from demo import keeping
folder, reader = sys.argv[2], sys.argv[3]
keeping.READERS, keeping.TOOLS, keeping.SCHEMAS = {"test": (reader,)}, {"test": ()}, {"test": {"read": int}}
reads = []
def compute():
    reads.append(1)
    return {"read": len(reads)}
beside = [keeping.kept(os.path.join(folder, "inheritance-demo"), "test", compute)["read"] for _ in range(2)]
shared = [keeping.kept_in(os.path.join(folder, "kept"), "test", "k", keeping.SCHEMAS["test"], compute)["read"]
          for _ in range(2)]
print(json.dumps([beside, shared]))
"""
MOUNT = """
set -e
mount -t tmpfs -o size=64k tmpfs "$1"
printf 'a program' >"$1/inheritance-demo"
mkdir "$1/kept"
case $2 in
    full) dd if=/dev/zero of="$1/filler" bs=4096 2>/dev/null || [ -s "$1/filler" ] ;;
    read-only) mount -o remount,bind,ro "$1" ;;  # (in a user namespace too)
esac
folder=$1
shift 2
"$@"
find "$folder" -mindepth 1 | sed "s|^$folder/||" | sort
"""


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


NAMESPACE = namespace()


@unittest.skipUnless(NAMESPACE or os.environ.get("CI") == "true",
                     "this user cannot mount a file system in a namespace of its own (unshare)")
class KeptWhereNothingCanBeWritten(unittest.TestCase):
    def test_a_read_only_or_full_file_system_says_so_in_one_line_and_leaves_nothing(self):
        self.assertIsNotNone(NAMESPACE, "this user cannot mount a file system in a namespace of its own (unshare), "
                                        "and with CI=true nothing may be skipped")
        cases = {
            "read-only": (r"Read-only file system", ["inheritance-demo", "kept"]),
            "full": (r"No space left on device", ["filler", "inheritance-demo", "kept"]),
        }
        for kind, (reason, left) in cases.items():
            with self.subTest(kind=kind), tempfile.TemporaryDirectory() as base:
                reader = os.path.join(base, "reader.py")
                rewrite(reader, "a reader")
                mounted = os.path.join(base, "mounted")
                os.mkdir(mounted)
                run = subprocess.run(NAMESPACE + ["sh", "-c", MOUNT, "sh", mounted, kind, sys.executable, "-c",
                                                  DRIVER, os.path.join(ROOT, "script"), mounted, reader],
                                     capture_output=True, text=True, check=False)
                self.assertEqual(run.returncode, 0, run.stderr)
                said = run.stdout.splitlines()
                # Each read is made, none kept; the folder holds what it held.
                self.assertEqual(json.loads(said[0]), [[1, 2], [3, 4]])
                self.assertEqual(said[1:], left)
                lines = run.stderr.splitlines()
                self.assertEqual(len(lines), 4, run.stderr)
                for line in lines:
                    self.assertRegex(line, r"^facts: cannot keep \S+ \(%s\): read without keeping it$" % reason)


class ReaderKeys(unittest.TestCase):
    """Each part of each reader is in its key: a change of any one reads again."""
    # What shapes each reader's reading, written down apart from the readers'
    # own table: the files it is made of, the scripts that gdb loads among them,
    # and the tools whose output it reads.
    PARTS = {
        "static": (("script/facts.py", "script/classes_gdb.py", "script/demo/runner.py", "script/demo/symbols.py",
                    "script/demo/table_reader.py", "script/demo/class_reader.py", "script/demo/reading.py",
                    "script/demo/keeping.py"), ("gdb", "llvm-nm", "c++filt", "llvm-undname")),
        "trace": (("script/trace", "script/trace.py", "cmake/wine-run.sh"),
                  ("gdb", "wine", "llvm-undname")),
    }

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.folder.name, "root")
        for files, _ in self.PARTS.values():
            for name in files:
                os.makedirs(os.path.dirname(os.path.join(self.root, name)), exist_ok=True)
                shutil.copy(os.path.join(ROOT, name), os.path.join(self.root, name))
        self.program = os.path.join(self.folder.name, "inheritance-demo")
        rewrite(self.program, "a program")
        # Every tool a stub first on PATH; Wine's front script says the version
        # that a file holds, as Debian's starts the Wine installed.
        self.bin = os.path.join(self.folder.name, "bin")
        os.mkdir(self.bin)
        self.version = os.path.join(self.folder.name, "wine-version")
        rewrite(self.version, "wine-8.0\n")
        for _, tools in self.PARTS.values():
            for tool in tools + ("objdump-of-the-build",):
                self.stub(tool)
        rewrite(os.path.join(self.bin, "wine"), '#!/bin/sh\n[ "$1" = --version ] && cat "%s"\n' % self.version, 0o755)
        self.saved = runner.ROOT, os.environ["PATH"]
        runner.ROOT = self.root
        os.environ["PATH"] = self.bin + os.pathsep + os.environ["PATH"]

    def tearDown(self):
        runner.ROOT, os.environ["PATH"] = self.saved
        self.folder.cleanup()

    def stub(self, tool, text="exit 0"):
        rewrite(os.path.join(self.bin, tool), "#!/bin/sh\n%s\n" % text, 0o755)

    @staticmethod
    def append(path):
        with open(path, "a", encoding="utf-8") as out:
            out.write("# changed\n")

    def key(self, reader):
        return keeping.key_of(self.program, reader, True, tools=("objdump-of-the-build",) if reader == "static" else ())

    def test_a_change_of_any_file_or_tool_of_a_reader_is_another_key(self):
        for reader, (files, tools) in self.PARTS.items():
            changes = [("its file " + name, lambda name=name: self.append(os.path.join(self.root, name)))
                       for name in files]
            changes += [("a new " + tool, lambda tool=tool: self.stub(tool, "exit 0 # a new version"))
                        for tool in tools if tool != "wine"]
            changes.append(("the program", lambda: self.append(self.program)))
            if reader == "static":
                changes.append(("the build's objdump", lambda: self.stub("objdump-of-the-build", "exit 1")))
            if "wine" in tools:
                # The front script is the same file: only what it says of the Wine behind it changes.
                changes.append(("a new Wine behind the same script", lambda: rewrite(self.version, "wine-9.0\n")))
            for change, make in changes:
                with self.subTest(reader=reader, change=change):
                    before = self.key(reader)
                    self.assertEqual(self.key(reader), before)
                    make()
                    self.assertNotEqual(self.key(reader), before)

    @unittest.skipUnless(PROGRAM, "no build's program given")
    def test_every_command_a_static_read_runs_and_every_file_it_hands_gdb_is_in_its_key(self):
        """The static reader run for real: what it ran is what its key holds."""
        runner.ROOT = self.saved[0]
        os.environ["PATH"] = self.saved[1]
        seen = []

        def recording(command, **options):
            seen.append(command)
            return subprocess.run(command, capture_output=True, text=True, cwd=ROOT, check=False, **options)
        runner.RUN = recording
        try:
            reading.static_facts(os.path.abspath(PROGRAM), "objdump")
        finally:
            runner.RUN = None
        tools = sorted({command[0] for command in seen})
        program = os.path.abspath(PROGRAM)
        files = sorted({os.path.relpath(arg, ROOT) for command in seen for arg in command[1:]
                        if arg.startswith(ROOT + os.sep) and os.path.isfile(arg) and arg != program})
        self.assertIn("gdb", tools)
        self.assertIn("script/classes_gdb.py", files)
        runner.ROOT = self.root
        for tool in tools:
            with self.subTest(tool=tool):
                before = keeping.key_of(program, "static", tools=("objdump",))
                os.environ["PATH"] = self.bin + os.pathsep + self.saved[1]
                self.stub(tool, "exit 0 # %s, another" % tool)
                self.assertNotEqual(keeping.key_of(program, "static", tools=("objdump",)), before)
                os.remove(os.path.join(self.bin, tool))
                os.environ["PATH"] = self.saved[1]
        for name in files + [os.path.relpath(os.path.abspath(keeping.__file__), ROOT)]:
            with self.subTest(file=name):
                before = keeping.key_of(program, "static", tools=("objdump",))
                self.append(os.path.join(self.root, name))
                self.assertNotEqual(keeping.key_of(program, "static", tools=("objdump",)), before)


class TracedOnce(unittest.TestCase):
    """A build's program is traced once for its check (script/trace as the README
    writes it) and for the README (a trace of the program): one key."""
    RECORDS = {"program": "p", "abi": "itanium", "windows": False, "pointer": 8, "line8": [1, 2], "exit": 0,
               "output": "", "calls": [], "environment": []}

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name
        self.log = os.path.join(self.root, "traces")
        for name in keeping.READERS["trace"]:
            os.makedirs(os.path.dirname(os.path.join(self.root, name)), exist_ok=True)
            rewrite(os.path.join(self.root, name), "a part of the trace")
        rewrite(os.path.join(self.root, "script", "trace"), 'echo "$*" >>"%s"\ncat <<"EOF"\n%s\nEOF\n'
                % (self.log, json.dumps(self.RECORDS)))
        self.saved = runner.ROOT
        runner.ROOT = self.root

    def tearDown(self):
        runner.ROOT = self.saved
        self.folder.cleanup()

    def traces(self):
        with open(self.log, encoding="utf-8") as log:
            return log.read().splitlines()

    def test_the_check_and_the_readme_trace_a_build_once_and_a_rebuilt_one_again(self):
        for preset, name in (("default", "inheritance-demo"), ("mingw", "inheritance-demo.exe")):
            with self.subTest(preset=preset):
                tree = os.path.join(self.root, "build", preset)
                program = os.path.join(tree, "app", name)
                os.makedirs(os.path.dirname(program))
                rewrite(program, "a program")
                prefix = os.path.join(tree, "wine-prefix") if name.endswith(".exe") else None
                rewrite(self.log, "")
                self.assertEqual(reading.trace_records(preset), self.RECORDS)
                self.assertEqual(reading.trace_records(None, program, prefix), self.RECORDS)
                self.assertEqual(reading.trace_records(preset), self.RECORDS)
                self.assertEqual(self.traces(), ["--json " + preset])
                rewrite(program, "a program, rebuilt")
                self.assertEqual(reading.trace_records(None, program, prefix), self.RECORDS)
                self.assertEqual(reading.trace_records(preset), self.RECORDS)
                self.assertEqual(self.traces(), ["--json " + preset, "--json --program %s%s" % (
                    program, " --wine " + prefix if prefix else "")])


class Pruned(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.kept = os.path.join(self.folder.name, "kept")
        self.saved = keeping.SHARED_ENTRIES
        keeping.SHARED_ENTRIES = 3
        self.reads = []

    def tearDown(self):
        keeping.SHARED_ENTRIES = self.saved
        self.folder.cleanup()

    def count(self, key):
        def compute():
            self.reads.append(key)
            return len(self.reads)
        return keeping.kept_in(self.kept, "calls", key, int, compute)

    def age(self, name, seconds):
        """Marks an entry as last used that many seconds ago."""
        at = time.time() - seconds
        os.utime(os.path.join(self.kept, name), (at, at))

    def test_a_shared_folder_keeps_the_entries_last_used_and_what_is_left_halfway_goes_in_time(self):
        for age, key in ((30, "a"), (20, "b"), (10, "c")):
            self.count(key)
            self.age("calls-%s.json" % key, age)
        os.makedirs(self.kept, exist_ok=True)
        # Another reader's entry, an entry written before entries were JSON, and
        # what two writes stopped halfway left, one long ago.
        for name, age in (("other-x.json", 90), ("calls-0123", 0), ("calls-z.json.new-1-1", 2 * 3600),
                          ("calls-y.json.new-1-1", 60)):
            rewrite(os.path.join(self.kept, name), "")
            self.age(name, age)
        self.assertEqual(self.count("a"), 1)  # given, and used now
        self.assertEqual(self.count("d"), 4)
        self.assertEqual(self.reads, ["a", "b", "c", "d"])
        self.assertEqual(sorted(os.listdir(self.kept)), [
            "calls-a.json", "calls-a.json.lock", "calls-c.json", "calls-c.json.lock", "calls-d.json",
            "calls-d.json.lock", "calls-y.json.new-1-1", "other-x.json"])
        # One pruned is read again.
        self.assertEqual(self.count("b"), 5)


CLANG = shutil.which("clang++")


@unittest.skipUnless(CLANG or os.environ.get("CI") == "true", "clang++ is not here (script/packages' clang part)")
class KeptCount(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        base = self.folder.name
        self.kept = os.path.join(base, "kept")
        # Two build trees' copies of the classes.
        self.trees = [os.path.join(base, tree) for tree in ("one", "two")]
        for tree in self.trees:
            shutil.copytree(os.path.join(ROOT, "model"), os.path.join(tree, "model"))
        # clang++ first on PATH, which notes each read of a syntax tree and
        # answers it only while it is allowed to.
        self.log = os.path.join(base, "reads")
        stub = os.path.join(base, "clang++")
        with open(stub, "w", encoding="utf-8") as out:
            out.write('#!/bin/sh\ncase " $* " in *" -Xclang "*) echo >>"%s"; [ -n "${ALLOW:-}" ] || exit 1 ;; esac\n'
                      'exec "%s" "$@"\n' % (self.log, CLANG))
        os.chmod(stub, 0o755)
        self.env = dict(os.environ, PATH=base + os.pathsep + os.environ["PATH"], DEMO_KEPT_DIR=self.kept)

    def tearDown(self):
        self.folder.cleanup()

    def count(self, tree, allow=True, **env):
        run = subprocess.run([sys.executable, os.path.join(HERE, "virtual_calls.py"), tree,
                              os.path.join(ROOT, "app", "main.cpp")], capture_output=True, text=True,
                             env=dict(self.env, ALLOW="1" if allow else "", **env), check=False)
        self.said = run.stderr
        return run.stdout.strip() if run.returncode == 0 else "fails: " + run.stderr.strip()

    def reads(self):
        with open(self.log, encoding="utf-8") if os.path.exists(self.log) else open(os.devnull) as log:
            return len(log.readlines())

    def test_the_trees_read_the_same_classes_once_and_a_change_again(self):
        first = self.count(self.trees[0])
        self.assertRegex(first, r"^[1-9][0-9]*$")
        self.assertEqual(self.count(self.trees[1], allow=False), first)
        self.assertEqual(self.reads(), 1)
        with open(os.path.join(self.trees[1], "model", "animal.h"), "a", encoding="utf-8") as header:
            header.write("// changed\n")
        self.assertRegex(self.count(self.trees[1], allow=False), "^fails: virtual_calls: clang cannot read")
        self.assertEqual(self.count(self.trees[1]), first)
        self.assertEqual(self.count(self.trees[0], allow=False), first)
        self.assertEqual(self.reads(), 3)

    def test_without_a_folder_or_with_one_it_cannot_make_each_run_reads(self):
        blocked = os.path.join(self.folder.name, "a-file")
        with open(blocked, "w", encoding="utf-8"):
            pass
        for folder, said in (("", ""), (os.path.join(blocked, "kept"), "facts: cannot keep virtual-calls in %s "
                                        "(Not a directory): read without keeping it\n" % os.path.join(blocked, "kept"))):
            with self.subTest(folder=folder):
                before = self.reads()
                self.assertEqual(self.count(self.trees[0], DEMO_KEPT_DIR=folder),
                                 self.count(self.trees[0], DEMO_KEPT_DIR=folder))
                self.assertEqual(self.reads(), before + 2)
                # Said once for each run, in one line; no folder keeps nothing and says nothing.
                self.assertEqual(self.said, said)
        self.assertFalse(os.path.exists(self.kept))


if __name__ == "__main__":
    unittest.main()
