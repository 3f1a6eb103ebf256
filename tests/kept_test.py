"""tests/kept_test.py - what a reader takes from a program is read once, and read again when the program or the reader changes.

script/facts.py keeps what it reads beside the program (kept), so that the
checks of a variant and script/readme read its facts and its trace once. Each
case here counts the reads: a kept read must be given back only while the
program's bytes, the reader's files and its settings are the ones it was read
under. tests/virtual_calls.py keeps its count of main's virtual calls for every
build tree's copy of the same classes, under the same rule.
"""
import concurrent.futures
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
import facts  # noqa: E402 (found through the path above)


class Kept(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.program = os.path.join(self.folder.name, "inheritance-demo")
        self.reader = os.path.join(self.folder.name, "reader.py")
        for path, text in ((self.program, "a program"), (self.reader, "a reader")):
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        self.saved = facts.READERS, facts.TOOLS
        facts.READERS = {"test": (self.reader,)}
        # A tool of the reader's: a program in a folder first on PATH.
        self.tool = os.path.join(self.folder.name, "reader-tool")
        self.rewrite(self.tool, "#!/bin/sh\n")
        os.chmod(self.tool, 0o755)
        facts.TOOLS = {"test": ("reader-tool",)}
        self.path = os.environ["PATH"]
        os.environ["PATH"] = self.folder.name + os.pathsep + self.path
        self.reads = 0

    def tearDown(self):
        facts.READERS, facts.TOOLS = self.saved
        os.environ["PATH"] = self.path
        self.folder.cleanup()

    def read(self, *settings):
        def compute():
            self.reads += 1
            # What a reader gives: JSON's, whether read now or kept (keys become text).
            return {"read": self.reads, 8: (1, 2)}
        return facts.kept(self.program, "test", compute, *settings)

    def rewrite(self, path, text):
        with open(path, "w", encoding="utf-8") as out:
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
            first = pool.submit(facts.kept, self.program, "test", slow)
            started.wait()
            second = pool.submit(facts.kept, self.program, "test", slow)
            self.assertEqual([first.result(), second.result()], [{"read": 1}, {"read": 1}])
        self.assertEqual(self.reads, 1)

    def test_beside_a_program_in_a_folder_it_cannot_write_it_reads_and_keeps_nothing(self):
        os.chmod(self.folder.name, 0o555)
        try:
            self.assertEqual(self.as_a_user_who_cannot_write(), ([1, 2], ["inheritance-demo", "reader-tool", "reader.py"]))
        finally:
            os.chmod(self.folder.name, 0o755)

    def as_a_user_who_cannot_write(self):
        """Two reads, and what the folder then holds, as this user or, for root
        (whom no mode stops), as nobody in a child process."""
        def reads():
            return [self.read()["read"], self.read()["read"]], sorted(os.listdir(self.folder.name))
        if os.geteuid() != 0:
            return reads()
        for path in (self.program, self.reader, self.tool):
            os.chmod(path, 0o755)
        out, into = os.pipe()
        child = os.fork()
        if child == 0:
            try:
                os.setgid(65534)
                os.setuid(65534)
                os.write(into, json.dumps(reads()).encode())
            finally:
                os._exit(0)
        os.close(into)
        with os.fdopen(out) as answer:
            said = answer.read()
        os.waitpid(child, 0)
        found = json.loads(said)
        return found[0], found[1]

    def test_a_read_that_fails_keeps_nothing(self):
        def failing():
            raise facts.Unreadable("the debugger could not follow the run")
        with self.assertRaises(facts.Unreadable):
            facts.kept(self.program, "test", failing)
        self.assertFalse(os.path.exists(self.program + ".test.json"))
        self.assertEqual(self.read()["read"], 1)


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
        for folder in ("", os.path.join(blocked, "kept")):
            with self.subTest(folder=folder):
                before = self.reads()
                self.assertEqual(self.count(self.trees[0], DEMO_KEPT_DIR=folder),
                                 self.count(self.trees[0], DEMO_KEPT_DIR=folder))
                self.assertEqual(self.reads(), before + 2)
        self.assertFalse(os.path.exists(self.kept))


if __name__ == "__main__":
    unittest.main()
