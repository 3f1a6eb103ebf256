#!/usr/bin/env python3
"""tests/readme_shell_test.py - script/readme's shell on small fixtures: its markers, its write, its checks."""
import contextlib
import io
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest
from unittest import mock

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(HERE, "script", "readme")
sys.path.insert(0, os.path.join(HERE, "script"))
from demo import build_tree, markers, readme, readme_build, runner, stopping, writer  # noqa: E402




def needs(condition, why):
    """Skips a test that this machine cannot run, as tests/skip.sh does: with
    CI=true nothing may be skipped, so there it fails."""
    if condition:
        return lambda test: test
    if os.environ.get("CI") == "true":
        return lambda test: lambda self: self.fail("%s (with CI=true nothing may be skipped)" % why)
    return unittest.skip(why)


def as_user(uid, body):
    """What body returns when run by another user: in a child process that has
    dropped root's rights for uid's, as that user would run it."""
    said, told = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            os.close(said)
            os.setgroups([])
            os.setresgid(uid, uid, uid)
            os.setresuid(uid, uid, uid)
            with os.fdopen(told, "w", encoding="utf-8") as out:
                json.dump(body(), out)
        finally:
            os._exit(0)
    os.close(told)
    with os.fdopen(said, encoding="utf-8") as text:
        words = text.read()
    os.waitpid(child, 0)
    return json.loads(words)


# A user that owns nothing of the project's: nobody, as Debian numbers it.
NOBODY = 65534


# A README in small: a block, a number in the prose, a marker quoted in code, a second block.
README = textwrap.dedent("""\
    # The program

    What it prints:
    <!-- readme: output -->
        0x55939f07aee0 0x55939f07aed0
    <!-- /readme -->

    It moves by <!-- readme: animal -->16<!-- /readme --> bytes; markers look like `<!-- readme: … -->`.

    <!-- readme: thunks -->
    `sub $0x8,%ecx` then `jmp Dog::whoAmI`
    <!-- /readme -->
    Prose after the last block.
    """)


def edited(line, replacement):
    """README with its line (counted from 1) replaced by the lines given."""
    lines = README.splitlines(keepends=True)
    lines[line - 1:line] = replacement
    return "".join(lines)


class Markers(unittest.TestCase):
    def test_each_fault_of_a_marker_stops_the_run_naming_its_line(self):
        cases = [
            ("closing marker removed", edited(6, []), 4, "'output' has no closing marker before 'animal'"),
            ("opening marker removed", edited(4, []), 5, "a closing marker with no opening marker"),
            ("opening marker doubled", edited(4, ["<!-- readme: output -->\n"] * 2), 4,
             "'output' has no closing marker before 'output' opens on line 5"),
            ("closing marker doubled", edited(6, ["<!-- /readme -->\n"] * 2), 7,
             "a closing marker with no opening marker"),
            ("opening without spaces", edited(4, ["<!--readme:output-->\n"]), 4, "'<!--readme:output-->' is not a marker"),
            ("closing without spaces", edited(6, ["<!--/readme-->\n"]), 6, "'<!--/readme-->' is not a marker"),
            ("inline closing removed", edited(8, ["It moves by <!-- readme: animal -->16 bytes.\n"]), 8,
             "'animal' has no closing marker before 'thunks' opens on line 10"),
            ("last closing removed", edited(12, []), 10, "'thunks' has no closing marker"),
            ("prose beside an opening marker", edited(4, ["<!-- readme: output --> (hand-written)\n"]), 4,
             "the block 'output' runs over lines, so its markers stand on lines of their own"),
            ("prose beside a closing marker", edited(6, ["See above. <!-- /readme -->\n"]), 4,
             "the block 'output' runs over lines, so its markers stand on lines of their own"),
            ("a block twice", README + "<!-- readme: output -->\nagain\n<!-- /readme -->\n", 14,
             "a second block 'output'; the first opens on line 4"),
        ]
        for what, text, line, words in cases:
            with self.subTest(what):
                with self.assertRaises(stopping.Refused) as refused:
                    markers.parse(text)
                self.assertIn("README.md:%d: %s" % (line, words), str(refused.exception))

    def test_a_rendering_keeps_every_line_of_prose_and_replaces_each_part(self):
        pieces = markers.parse(README)
        self.assertEqual(markers.substitute(pieces, {}), README)
        fresh = {"output": "    0x1234567 0x1234560", "animal": "8", "thunks": "\n`sub $0x10,%ecx`\n\n"}
        self.assertEqual(markers.substitute(pieces, fresh), textwrap.dedent("""\
            # The program

            What it prints:
            <!-- readme: output -->
                0x55939f07aee0 0x55939f07aed0
            <!-- /readme -->

            It moves by <!-- readme: animal -->8<!-- /readme --> bytes; markers look like `<!-- readme: … -->`.

            <!-- readme: thunks -->
            `sub $0x10,%ecx`
            <!-- /readme -->
            Prose after the last block.
            """))

    def test_only_a_runs_addresses_are_kept_from_the_readme(self):
        cases = [
            ("glibc's %p", "this 0x56575bc8  the Dog", "this 0x5655a1b0  the Dog", True),
            ("msvcrt's %p", "-> Dog::whoAmI()  this 00C20F38", "-> Dog::whoAmI()  this 00D85AC8", True),
            ("an immediate", "`sub $0x8,%ecx` then", "`sub $0x10,%ecx` then", False),
            ("a small offset", "`subl $0x8,0x4(%esp)`", "`subl $0x8,0x8(%esp)`", False),
            ("a decimal step", "`addq $-16, %rdi`", "`addq $-8, %rdi`", False),
            # Line 8 of classes whose Interf part has come first: one address twice.
            ("two addresses become one", "0x55939f07aee0 0x55939f07aed0", "0x5616a3c4aeb0 0x5616a3c4aeb0", False),
            ("one address becomes two", "00C20F38 00C20F38", "00D85AC8 00D85AC0", False),
            ("another run's one address twice", "0x5616a3c4aeb0 0x5616a3c4aeb0", "0x55939f07aed0 0x55939f07aed0", True),
        ]
        for what, old, new, kept in cases:
            with self.subTest(what):
                text = "<!-- readme: trace -->\n%s\n<!-- /readme -->\n" % old
                written = markers.substitute(markers.parse(text), {"trace": new})
                self.assertEqual(written, text if kept else text.replace(old, new))

    def test_a_part_no_renderer_knows_is_named_by_its_line(self):
        pieces = markers.parse(edited(10, ["<!-- readme: thunk -->\n"]))
        with self.assertRaises(stopping.Refused) as refused:
            markers.fresh_blocks(pieces, {}, {"default": "no build"}, {}, [])
        self.assertEqual(str(refused.exception), "README.md:10: no block 'thunk'")


class Project(unittest.TestCase):
    """A scratch project: README.md, pictures/dog.dot and dog.svg of an old generation."""

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        os.mkdir(os.path.join(self.root, "pictures"))
        self.paths = [os.path.join(self.root, name) for name in ("README.md", "pictures/dog.dot", "pictures/dog.svg")]
        for path in self.paths:
            self.put(path, "old " + os.path.basename(path) + "\n")
        os.chmod(self.paths[1], 0o600)
        for patch in (mock.patch.multiple(writer, README=self.paths[0], DOT=self.paths[1], SVG=self.paths[2],
                                          WRITTEN=[]), mock.patch.object(runner, "ROOT", self.root)):
            patch.start()
            self.addCleanup(patch.stop)

    @staticmethod
    def put(path, text):
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)

    def contents(self):
        result = []
        for path in self.paths:
            with open(path, encoding="utf-8") as text:
                result.append(text.read())
        return result

    def generation(self):
        """"old" or "new" when every file is of that generation, else what each holds."""
        words = {text.split()[0] for text in self.contents()}
        return words.pop() if len(words) == 1 else self.contents()

    def assert_nothing_left_over(self):
        self.assertEqual(sorted(os.listdir(self.root)), ["README.md", "pictures"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "pictures"))), ["dog.dot", "dog.svg"])

    def new_files(self):
        return {path: "new " + os.path.basename(path) + "\n" for path in self.paths}

    def finish(self, check, rendered, dot, missing=None, pages=None):
        """script/readme's last step, with what it printed and what it said."""
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = readme.finish(check, rendered, dot, missing or {}, [], pages)
        return status, out.getvalue(), err.getvalue()


class Writer(Project):
    def test_all_three_are_replaced_each_keeping_its_mode(self):
        writer.replace_all(self.new_files())
        self.assertEqual(self.generation(), "new")
        self.assertEqual([stat.S_IMODE(os.stat(path).st_mode) for path in self.paths], [0o644, 0o600, 0o644])
        self.assert_nothing_left_over()

    @needs(os.geteuid() == 0, "only root can run a test as another user")
    def test_a_file_that_is_not_writable_is_refused_with_advice_that_works_for_who_runs_it(self):
        # The project readable by all, its README each case's; nobody runs the write.
        for folder in (self.root, os.path.dirname(self.paths[1])):
            os.chmod(folder, 0o755)
        readme_path = self.paths[0]

        def attempt():
            """What writable says to this user, and whether the advice it gives then works."""
            try:
                writer.writable([readme_path])
                return None, None
            except stopping.Refused as refused:
                advice = str(refused)
            try:
                os.chmod(readme_path, stat.S_IMODE(os.stat(readme_path).st_mode) | stat.S_IWUSR)
                writer.writable([readme_path])
                return advice, "writable after chmod u+w"
            except (OSError, stopping.Refused) as error:
                return advice, type(error).__name__

        cases = [
            # owner, mode | what the user is told | what chmod u+w does for them
            ("nobody's own, read-only", NOBODY, 0o444,
             "README.md is read-only, so nothing is written; chmod u+w README.md lets it be",
             "writable after chmod u+w"),
            ("root's", 0, 0o644,
             "README.md belongs to root and this user may not write it, so nothing is written; "
             "run script/readme as root, or in a clone of your own", "PermissionError"),
            ("root's, read-only", 0, 0o444,
             "README.md belongs to root and this user may not write it, so nothing is written; "
             "run script/readme as root, or in a clone of your own", "PermissionError"),
        ]
        for what, owner, mode, advice, chmod in cases:
            with self.subTest(what):
                os.chown(readme_path, owner, owner)
                os.chmod(readme_path, mode)
                self.assertEqual(as_user(NOBODY, attempt), [advice, chmod])

    def test_a_read_only_file_is_refused_and_nothing_is_written(self):
        os.chmod(self.paths[0], 0o444)
        with self.assertRaises(stopping.Refused) as refused:
            writer.replace_all(self.new_files())
        self.assertEqual(str(refused.exception),
                         "README.md is read-only, so nothing is written; chmod u+w README.md lets it be")
        self.assertEqual(self.generation(), "old")
        self.assertEqual(stat.S_IMODE(os.stat(self.paths[0]).st_mode), 0o444)
        self.assert_nothing_left_over()

    def test_a_file_that_cannot_be_replaced_leaves_every_file_as_it_was(self):
        # A folder where the drawing should be: its replacement cannot go there.
        os.remove(self.paths[2])
        os.makedirs(os.path.join(self.paths[2], "inside"))
        with mock.patch.object(writer, "draw", drawing), self.assertRaises(stopping.Refused) as refused:
            self.finish(False, "new README.md\n", "new dog.dot\n")
        self.assertRegex(str(refused.exception), r"^pictures/dog\.svg cannot be written \(.+\), so nothing is written$")
        for path in self.paths[:2]:
            with open(path, encoding="utf-8") as text:
                self.assertEqual(text.read().split()[0], "old")
        self.assertEqual(os.listdir(self.paths[2]), ["inside"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "pictures"))), ["dog.dot", "dog.svg"])

    def test_a_rename_that_fails_puts_back_those_done_before_it(self):
        real, calls = os.replace, []

        def replace(source, target):
            calls.append(target)
            if len(calls) == 2:
                raise OSError(28, "No space left on device")
            real(source, target)

        with mock.patch.object(os, "replace", replace), self.assertRaises(OSError):
            writer.replace_all(self.new_files())
        self.assertEqual(self.generation(), "old")
        self.assert_nothing_left_over()

    def writing_signalled(self, when, signum):
        """A write in a child process that sends itself the signal at the chosen
        moment: before the write begins, or between its first and second rename.
        Its exit status and what it said."""
        said, told = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(said)
            os.dup2(told, 2)
            real = os.replace

            def replace(source, target):
                real(source, target)
                if target == self.paths[0]:
                    os.kill(os.getpid(), signum)

            def body():
                if when == "before":
                    os.kill(os.getpid(), signum)
                writer.replace_all(self.new_files())
                return 0

            # What an interrupt does to a program started by a shell, not to this test.
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            os.replace = replace
            try:
                os._exit(readme.guarded(body))
            finally:
                os._exit(99)
        os.close(told)
        with os.fdopen(said, encoding="utf-8") as text:
            words = text.read()
        return os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]), words

    def test_a_signal_during_the_write_leaves_one_generation_and_says_which(self):
        for when in ("before", "between"):
            for signum, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
                with self.subTest(when=when, signal=signum.name):
                    for path in self.paths:
                        self.put(path, "old\n")
                    ended, said = self.writing_signalled(when, signum)
                    self.assertEqual(ended, status, said)
                    generation = self.generation()
                    self.assertIn(generation, ("old", "new"))
                    self.assertEqual(said, "readme: stopped by %s; %s\n" % (signum.name, {
                        "old": "nothing is written",
                        "new": "it had written README.md, pictures/dog.dot, pictures/dog.svg"}[generation]))
                    self.assert_nothing_left_over()


def drawing(dot, _path=None):
    """A stand-in for Graphviz: a drawing that changes with its source."""
    return "<svg>%s</svg>\n" % dot.strip()


class Check(Project):
    def test_check_fails_for_each_file_that_is_not_what_the_builds_give(self):
        self.put(self.paths[2], drawing("old dog.dot"))
        with mock.patch.object(writer, "draw", drawing):
            status, _, _ = self.finish(True, "old README.md\n", "old dog.dot\n")
            self.assertEqual(status, 0)
            cases = [("the README", "new README.md\n", "old dog.dot\n", "README.md"),
                     ("the dot source", "old README.md\n", "new dog.dot\n", "pictures/dog.dot")]
            for what, rendered, dot, name in cases:
                with self.subTest(what):
                    status, diff, said = self.finish(True, rendered, dot)
                    self.assertEqual(status, 1)
                    self.assertIn("+++ %s as rendered" % name, diff)
                    self.assertIn("differ from what the builds say", said)
            # The source is right, its drawing is older than it.
            self.put(self.paths[1], "new dog.dot\n")
            status, diff, _ = self.finish(True, "old README.md\n", "new dog.dot\n")
            self.assertEqual(status, 1)
            self.assertIn("+++ pictures/dog.svg as rendered", diff)
        self.assertEqual(self.contents(), ["old README.md\n", "new dog.dot\n", drawing("old dog.dot")])

    def test_the_write_replaces_the_three_and_the_drawing_follows_the_source(self):
        with mock.patch.object(writer, "draw", drawing):
            status, _, said = self.finish(False, "new README.md\n", "new dog.dot\n")
        self.assertEqual((status, said), (0, "readme: wrote README.md, pictures/dog.dot, pictures/dog.svg\n"))
        self.assertEqual(self.contents(), ["new README.md\n", "new dog.dot\n", drawing("new dog.dot")])

    def test_a_variant_s_picture_is_drawn_beside_its_page_and_written_and_checked_with_the_rest(self):
        variants = os.path.join(self.root, "variants")
        os.mkdir(variants)
        # One variant of the catalogue, and the page and picture of one that has left it.
        for name in ("kind.patch", "kind.md", "kind.dot", "kind.svg", "gone.md", "gone.dot", "gone.svg"):
            self.put(os.path.join(variants, name), "old " + name + "\n")
        page, source = os.path.join(variants, "kind.md"), os.path.join(variants, "kind.dot")
        pages = {page: "new kind.md\n", source: "new kind.dot\n"}
        with mock.patch.object(readme_build, "VARIANTS", variants), mock.patch.object(writer, "draw", drawing):
            status, _, said = self.finish(False, "new README.md\n", "new dog.dot\n", pages=pages)
            self.assertEqual(status, 0, said)
            self.assertIn("pictures/dog.svg, variants/kind.md, variants/kind.dot, variants/kind.svg\n", said)
            self.assertEqual(sorted(os.listdir(variants)), ["kind.dot", "kind.md", "kind.patch", "kind.svg"])
            with open(os.path.join(variants, "kind.svg"), encoding="utf-8") as text:
                self.assertEqual(text.read(), drawing("new kind.dot\n"))
            self.assertEqual(self.finish(True, "new README.md\n", "new dog.dot\n", pages=pages)[0], 0)
            # A drawing older than its source, or a source older than the facts, fails the check.
            self.put(os.path.join(variants, "kind.svg"), drawing("old kind.dot\n"))
            status, diff, _ = self.finish(True, "new README.md\n", "new dog.dot\n", pages=pages)
            self.assertEqual(status, 1)
            self.assertIn("+++ variants/kind.svg as rendered", diff)
            status, diff, _ = self.finish(True, "new README.md\n", "new dog.dot\n",
                                          pages=dict(pages, **{source: "newer kind.dot\n"}))
            self.assertEqual(status, 1)
            self.assertIn("+++ variants/kind.dot as rendered", diff)
        # Without Graphviz, its drawing is named among those left unchecked, and the write is refused.
        environment, log = self.without_graphviz("")
        with environment, mock.patch.object(readme_build, "VARIANTS", variants):
            self.put(self.paths[1], "new dog.dot\n")
            self.assertEqual(self.finish(True, "new README.md\n", "new dog.dot\n", pages=pages)[0], 77)
            with self.assertRaises(stopping.Refused) as refused:
                self.finish(False, "new README.md\n", "new dog.dot\n", pages=pages)
        with open(log, encoding="utf-8") as text:
            self.assertIn("left unchecked: pictures/dog.svg, variants/kind.svg (Graphviz is missing)", text.read())
        self.assertRegex(str(refused.exception), r"^pictures/dog\.svg and 1 more cannot be drawn: Graphviz is missing")

    def without_graphviz(self, ci):
        """The environment of a machine without Graphviz: a PATH of the few tools
        that the skip helper and bootstrap run, and no dot; the project's own
        skip helper and bootstrap; CI as given; the skip's line in a log."""
        for name in ("tests/skip.sh", "script/bootstrap", "script/packages"):
            os.makedirs(os.path.join(self.root, os.path.dirname(name)), exist_ok=True)
            shutil.copy(os.path.join(HERE, name), os.path.join(self.root, name))
        bin_dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, bin_dir)
        for tool in ("sh", "dirname", "id", "awk", "grep", "dpkg", "dpkg-query"):
            if shutil.which(tool):
                os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        log = os.path.join(bin_dir, "skipped")
        env = {"PATH": bin_dir, "DEMO_SKIP_LOG": log, "CI": ci}
        return mock.patch.dict(os.environ, env), log

    def test_without_graphviz_the_dot_source_is_compared_and_the_check_is_incomplete_never_passed(self):
        self.put(self.paths[1], "old dog.dot\n")
        unchecked = "readme.facts left unchecked: pictures/dog.svg (Graphviz is missing)"
        cases = [
            # CI, the dot source rendered | status, what stdout shows, the skip's line
            ("", "old dog.dot\n", 77, "", "skipped: " + unchecked),
            ("true", "old dog.dot\n", 1, "", "failed: " + unchecked),
            ("", "new dog.dot\n", 1, "+++ pictures/dog.dot as rendered", None),
            ("true", "new dog.dot\n", 1, "+++ pictures/dog.dot as rendered", None),
        ]
        for ci, dot, status, diff, line in cases:
            with self.subTest(ci=ci, dot=dot):
                environment, log = self.without_graphviz(ci)
                with environment:
                    self.assertIsNone(writer.draw(dot))
                    ended, shown, _ = self.finish(True, "old README.md\n", dot)
                self.assertEqual(ended, status)
                self.assertIn(diff, shown)
                skipped = []
                if os.path.exists(log):
                    with open(log, encoding="utf-8") as text:
                        skipped = text.read().splitlines()
                if line is None:
                    self.assertEqual(skipped, [])
                else:
                    self.assertEqual(len(skipped), 1)
                    self.assertTrue(skipped[0].startswith(line), skipped)
        self.assertEqual(self.contents(), ["old README.md\n", "old dog.dot\n", "old dog.svg\n"])

    def test_without_graphviz_the_write_writes_nothing_and_says_how_to_install_it(self):
        environment, _ = self.without_graphviz("")
        with environment, self.assertRaises(stopping.Refused) as refused:
            self.finish(False, "new README.md\n", "new dog.dot\n")
        self.assertRegex(str(refused.exception), r"^pictures/dog\.svg cannot be drawn: Graphviz is missing, so "
                         r"nothing is written; install it with: (sudo |su -c ')?script/bootstrap readme'?$")
        self.assertEqual(self.generation(), "old")

    def test_without_a_build_the_write_is_refused(self):
        with self.assertRaises(stopping.Refused) as refused:
            self.finish(False, "new README.md\n", None, {"m32": "the m32 build cannot be set up here"})
        self.assertIn("the m32 build cannot be set up here", str(refused.exception))
        self.assertEqual(self.generation(), "old")

    @needs(shutil.which("dot"), "Graphviz is missing")
    def test_a_dot_source_that_differs_where_its_drawing_does_not_fails_the_check(self):
        # The file's first line, the comment it bears, is not drawn: the drawing
        # alone would take the file for the rendering.
        good = 'digraph dog { dog [shape=plaintext, label=<<table><tr><td port="vptr">vptr</td></tr></table>>];' \
               ' dog:vptr -> table; }\n'
        edited = "// pictures/dog.dot - edited by hand\n" + good
        self.assertEqual(writer.draw(edited), writer.draw(good))
        self.put(self.paths[1], edited)
        self.put(self.paths[2], writer.draw(good))
        status, diff, _ = self.finish(True, "old README.md\n", good)
        self.assertEqual(status, 1)
        self.assertIn("+++ pictures/dog.dot as rendered", diff)
        self.assertNotIn("pictures/dog.svg", diff)

    @needs(shutil.which("dot"), "Graphviz is missing")
    def test_graphviz_draws_the_svg_that_is_compared_and_its_warnings_fail(self):
        good = 'digraph dog { dog [shape=plaintext, label=<<table><tr><td port="vptr">vptr</td></tr></table>>];' \
               ' dog:vptr -> table; }\n'
        self.put(self.paths[1], good)
        self.put(self.paths[2], writer.draw(good.replace("-> table", "-> slots")))
        self.assertEqual(self.finish(True, "old README.md\n", good)[0], 1)
        self.put(self.paths[2], writer.draw(good))
        self.assertEqual(self.finish(True, "old README.md\n", good)[0], 0)
        # An arrow from a port that no field has: Graphviz draws it from the node, and warns.
        bad = good.replace("dog:vptr ->", "dog:vbptr ->")
        for check in (True, False):
            with self.subTest(check=check):
                with self.assertRaises(stopping.Refused) as refused:
                    self.finish(check, "new README.md\n", bad)
                self.assertIn("Graphviz warns of pictures/dog.dot: Warning: node dog, port vbptr unrecognized",
                              str(refused.exception))
        self.assertEqual(self.contents()[0], "old README.md\n")


class Trees(unittest.TestCase):
    def test_a_tree_that_cannot_be_built_as_it_stands_is_named_with_the_reason(self):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        with open(os.path.join(root, "CMakePresets.json"), "w", encoding="utf-8") as out:
            json.dump({"configurePresets": [{"name": "base", "hidden": True, "generator": "Ninja"},
                                            {"name": "m32", "inherits": "base"}]}, out)
        tree = os.path.join(root, "build", "m32")
        os.makedirs(tree)
        # The project reached through a second name is still this project.
        os.symlink(root, root + "-link")
        self.addCleanup(os.remove, root + "-link")
        cases = [
            ("an empty tree", None, None),
            ("a tree without a cache", "", "has no CMakeCache.txt"),
            ("a copy's tree", "CMAKE_HOME_DIRECTORY:INTERNAL=/elsewhere\nCMAKE_GENERATOR:INTERNAL=Ninja\n",
             "was configured from the sources in /elsewhere"),
            ("another generator's tree", "CMAKE_HOME_DIRECTORY:INTERNAL=%s\nCMAKE_GENERATOR:INTERNAL=Unix Makefiles\n"
             % root, "was configured for Unix Makefiles, not Ninja"),
            ("this tree's", "CMAKE_HOME_DIRECTORY:INTERNAL=%s-link\nCMAKE_GENERATOR:INTERNAL=Ninja\n" % root, None),
        ]
        with mock.patch.object(runner, "ROOT", root):
            for what, cache, reason in cases:
                with self.subTest(what):
                    shutil.rmtree(tree)
                    os.makedirs(tree)
                    if cache is not None:
                        with open(os.path.join(tree, "build.ninja"), "w", encoding="utf-8"):
                            pass
                    if cache:
                        with open(os.path.join(tree, "CMakeCache.txt"), "w", encoding="utf-8") as out:
                            out.write(cache)
                    self.assertEqual(readme_build.stale("m32"), reason)

    def test_a_mistake_that_its_tree_does_not_build_stops_the_run_in_one_line(self):
        # The tree as its configure step leaves it when a mistake names a class
        # that the classes no longer hold (tests/follows_test.py makes one for real).
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        with open(os.path.join(root, "CMakePresets.json"), "w", encoding="utf-8") as out:
            json.dump({"configurePresets": [{"name": "default", "generator": "Ninja"}]}, out)
        tree = os.path.join(root, "build", "default")
        os.makedirs(os.path.join(tree, "mistakes"))
        with open(os.path.join(tree, "build.ninja"), "w", encoding="utf-8"):
            pass
        with open(os.path.join(tree, "CMakeCache.txt"), "w", encoding="utf-8") as out:
            out.write("CMAKE_HOME_DIRECTORY:INTERNAL=%s\nCMAKE_GENERATOR:INTERNAL=Ninja\n" % root)
        os.makedirs(os.path.join(root, "mistakes"))
        for name in ("gone", "kept"):
            with open(os.path.join(root, "mistakes", name + ".cpp"), "w", encoding="utf-8"):
                pass
        why = "mistakes/gone.cpp names Old, which the classes of model/ do not hold (their classes: New)"
        with open(os.path.join(tree, "mistakes", "not-built.json"), "w", encoding="utf-8") as out:
            json.dump({"gone": why}, out)
        asked = []

        def run(command, **_):
            asked.append(command)
            return subprocess.CompletedProcess(command, 0, "", "")

        with mock.patch.object(runner, "ROOT", root), mock.patch.object(readme_build, "MISTAKES",
                                                                          os.path.join(root, "mistakes")), \
                mock.patch.object(stopping, "run", run):
            with self.assertRaises(stopping.Refused) as refused:
                readme_build.build("default")
        self.assertEqual(str(refused.exception),
                         why + ": its row of the README's mistakes needs its run, so nothing is written")
        # What it built is what the tree holds: no target of a mistake it did not make.
        self.assertEqual([c for c in asked if "--build" in c and any(t.startswith("mistake-") and t != "mistake-programs"
                                                                      for t in c)], [])

    def test_a_trees_thunks_are_read_with_its_compilers_disassembler(self):
        # Each tree as CMake leaves it: the objdump it found in the cache, the
        # compiler's family only beside it, in CMakeFiles/VERSION/. A clang tree
        # configured before LLVM's tools were installed found GNU's objdump.
        cases = [
            ("a clang tree that found GNU's objdump", "Clang", "/usr/bin/objdump", "llvm-objdump"),
            ("a g++ tree", "GNU", "/usr/bin/objdump", "/usr/bin/objdump"),
            ("a mingw-w64 tree", "GNU", "/usr/bin/i686-w64-mingw32-objdump", "/usr/bin/i686-w64-mingw32-objdump"),
            ("a tree without a cache", None, None, "objdump"),
        ]
        for what, family, found, expected in cases:
            with self.subTest(what):
                tree = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, tree)
                if family:
                    os.makedirs(os.path.join(tree, "CMakeFiles", "3.25.1"))
                    with open(os.path.join(tree, "CMakeFiles", "3.25.1", "CMakeCXXCompiler.cmake"), "w",
                              encoding="utf-8") as out:
                        out.write('set(CMAKE_CXX_COMPILER "/usr/bin/c++")\nset(CMAKE_CXX_COMPILER_ID "%s")\n' % family)
                    with open(os.path.join(tree, "CMakeCache.txt"), "w", encoding="utf-8") as out:
                        out.write("CMAKE_CXX_COMPILER:STRING=c++\nCMAKE_OBJDUMP:FILEPATH=%s\n" % found)
                self.assertEqual(build_tree.objdump_of(tree), expected)


class Leaves(unittest.TestCase):
    def test_a_run_that_skips_leaves_the_tree_as_it_was(self):
        # A copy of the scripts, run as a newcomer runs them: Python as it comes
        # (free to write bytecode) and gdb not on PATH, so the run is a skip.
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        shutil.copytree(os.path.join(here, "script"), os.path.join(root, "script"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        os.mkdir(os.path.join(root, "tests"))
        shutil.copy(os.path.join(here, "tests", "skip.sh"), os.path.join(root, "tests"))
        bin_dir = os.path.join(root, "bin")
        os.mkdir(bin_dir)
        for tool in ("sh", "dirname", "id"):
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        # Nothing of the running test's: its skip log and CI, nor a Python told not to write.
        dropped = ("PYTHONDONTWRITEBYTECODE", "PYTHONPYCACHEPREFIX", "CI", "DEMO_SKIP_LOG")
        env = {k: v for k, v in os.environ.items() if k not in dropped}
        env["PATH"] = bin_dir

        def files():
            return sorted(os.path.relpath(os.path.join(d, n), root) for d, dirs, names in os.walk(root)
                          for n in dirs + names)

        before = files()
        for args in ([], ["--check"]):
            with self.subTest(args=args):
                run = subprocess.run([sys.executable, os.path.join(root, "script", "readme")] + args, env=env,
                                     capture_output=True, text=True, check=False)
                self.assertEqual(run.returncode, 77, run.stderr)
                self.assertIn("gdb", run.stderr)
                self.assertEqual(files(), before)


if __name__ == "__main__":
    unittest.main()
