#!/usr/bin/env python3
"""tests/follows_test.py - what the classes no longer hold is named in one line, before a compiler meets it.

usage: python3 follows_test.py [CMAKE [CMAKE-ARGUMENTS...]]

tests/follows_classes.py on small fixtures: a source that names a class renamed,
a base moved into a namespace, or a member taken away, is named with what it
names; one that compiles, or fails for another reason, is not. Then a copy of
the project, with every class renamed and committed as a teacher would, and one
variant whose patch fits the renamed classes but adds a class on a base by its
old name: its configure step makes no program of that variant and says why in
its record, and records each mistake that it does not build, with the line
that says why, for script/readme. The copy is configured by CMAKE (cmake on
PATH) with CMAKE-ARGUMENTS (a generator, the compilers).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(HERE)
FOLLOWS = os.path.join(HERE, "follows_classes.py")
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import layout_probe  # noqa: E402

CLASSES = textwrap.dedent("""\
    #pragma once
    namespace zoo {
    class Face {
    public:
        virtual void greet() = 0;
        int mark;
    };
    }  // namespace zoo
    class Hound : public zoo::Face {
    public:
        void greet() override {}
    };
    """)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


class Names(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        write(os.path.join(self.root, "model", "zoo.h"), CLASSES)

    def source(self, name, body):
        path = os.path.join(self.root, "src", name + ".cpp")
        write(path, '#include "model/zoo.h"\n' + body)
        return path

    def test_each_source_that_names_what_the_classes_do_not_hold_is_one_line_naming_it(self):
        cases = [
            ("a class renamed", "int main() { Dog dog; (void)dog; }\n", ["Dog"]),
            ("a base moved into a namespace", "class Bird : public Face {\n    void greet() override { mark = 9; }\n};\n",
             ["Face", "mark"]),
            ("a member taken away", "int main() { Hound hound; hound.bark(); }\n", ["Hound::bark"]),
            ("a source that follows", "int main() { Hound hound; zoo::Face* face = &hound; face->greet(); }\n", []),
            ("a header that is missing", '#include "model/gone.h"\nint main() { Dog dog; }\n', []),
        ]
        sources = [self.source("case%d" % k, body) for k, (_, body, _) in enumerate(cases)]
        run = subprocess.run([sys.executable, FOLLOWS, self.root] + sources, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = dict(line.split("\t", 1) for line in run.stdout.splitlines())
        for (what, _, names), source in zip(cases, sources):
            with self.subTest(what):
                if not names:
                    self.assertNotIn(source, lines)
                    continue
                self.assertRegex(lines.get(source, ""), r"^\S*%s names %s, which the classes of model/ do not hold "
                                 r"\(their classes: Hound, zoo::Face\)$" % (
                                     re.escape(os.path.basename(source)), re.escape(", ".join(names))))

    def test_one_source_on_each_copy_is_a_record_for_each_copy_it_does_not_follow(self):
        other = os.path.join(self.root, "other")
        write(os.path.join(other, "model", "zoo.h"), CLASSES.replace("Hound", "Puppy"))
        main = self.source("main", "int main() { Hound hound; hound.greet(); }\n")
        run = subprocess.run([sys.executable, FOLLOWS, "--each", main, self.root, self.root, other],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "%s\tHound\tHound, zoo::Face\n" % other)


CMAKE, CONFIGURE = (sys.argv[1], sys.argv[2:]) if len(sys.argv) > 1 else ("cmake", [])


def needs(condition, why):
    """Skips a test that this machine cannot run, as tests/skip.sh does: with
    CI=true nothing may be skipped, so there it fails."""
    if condition:
        return lambda test: test
    if os.environ.get("CI") == "true":
        return lambda test: lambda self: self.fail("%s (with CI=true nothing may be skipped)" % why)
    return unittest.skip(why)


class Configure(unittest.TestCase):
    @needs(shutil.which("git"), "the copy of the project needs git, to commit its classes")
    def test_a_variant_or_a_mistake_that_names_a_renamed_class_is_not_built_and_each_says_why(self):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        copy = os.path.join(root, "project")
        shutil.copytree(PROJECT, copy, ignore=shutil.ignore_patterns("build", ".git", "__pycache__"))

        def git(*args):
            subprocess.run(["git", "-C", copy, "-c", "user.name=t", "-c", "user.email=t@t"] + list(args),
                           check=True, capture_output=True)

        git("init", "-q")
        git("add", "-A")
        git("commit", "-qm", "as it is")
        # Every class renamed, in the classes and in main, and committed.
        old = list(layout_probe.read_classes(copy))
        word = re.compile(r"\b(%s)\b" % "|".join(re.escape(name.split("::")[-1]) for name in old))
        for path in [os.path.join(copy, "model", n) for n in os.listdir(os.path.join(copy, "model"))
                     if n.endswith(".h")] + [os.path.join(copy, "app", "main.cpp")]:
            with open(path, encoding="utf-8") as text:
                renamed = word.sub(lambda found: "Re" + found.group(1), text.read())
            write(path, renamed)
        git("commit", "-qam", "renamed")
        # The one variant: a class added at the end of a header, on a base by its old name.
        base = old[0].split("::")[-1]
        header = sorted(n for n in os.listdir(os.path.join(copy, "model")) if n.endswith(".h"))[0]
        with open(os.path.join(copy, "model", header), encoding="utf-8") as text:
            committed = text.read()
        write(os.path.join(copy, "model", header), committed + "\nclass Added : public %s {};\n" % base)
        diff = subprocess.run(["git", "-C", copy, "diff", "--", "model"], capture_output=True, text=True,
                              check=True).stdout
        write(os.path.join(copy, "model", header), committed)
        for name in os.listdir(os.path.join(copy, "variants")):
            if name.endswith(".patch"):
                os.remove(os.path.join(copy, "variants", name))
        write(os.path.join(copy, "variants", "added.patch"), "A class on a base.\n\n" + diff)

        tree = os.path.join(root, "tree")
        run = subprocess.run([CMAKE, "-S", copy, "-B", tree] + CONFIGURE, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout[-2000:] + run.stderr)
        with open(os.path.join(tree, "variants", "catalogue.json"), encoding="utf-8") as text:
            state = json.load(text)["added"]
        self.assertEqual(state["state"], "stale")
        self.assertRegex(state["said"], r"^variants/added\.patch applies to the committed classes, but the program does"
                         r" not build with it: it names %s, which they do not hold \(their classes: %s\); refresh its"
                         r" diff" % (base, re.escape(", ".join(sorted(re.sub(r"(\w+)$", r"Re\1", c) for c in old)))))
        self.assertNotIn("\n", state["said"])
        targets = subprocess.run([CMAKE, "--build", tree, "--target", "help"], capture_output=True, text=True)
        self.assertIn("variant-programs", targets.stdout)
        self.assertNotIn("variant-added", targets.stdout)

        # Each mistake whose code (its comments aside) names a class by its old name,
        # one that it does not declare itself.
        with open(os.path.join(tree, "mistakes", "not-built.json"), encoding="utf-8") as text:
            record = json.load(text)
        for name in sorted(n[:-4] for n in os.listdir(os.path.join(copy, "mistakes")) if n.endswith(".cpp")):
            with self.subTest(name):
                with open(os.path.join(copy, "mistakes", name + ".cpp"), encoding="utf-8") as text:
                    code = "".join(line.split("//")[0] for line in text)
                named = sorted(set(word.findall(code)) - set(re.findall(r"\b(?:class|struct) (\w+)", code)))
                if not named:
                    self.assertNotIn(name, record)
                    continue
                self.assertRegex(record.get(name, ""), r"^mistakes/%s\.cpp names .*\b%s\b.*, which the classes of"
                                 r" model/ do not hold" % (name, named[0]))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
