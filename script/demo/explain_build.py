"""script/demo/explain_build.py - a learner's own program on each build this machine has: built as
written, run with an empty standard input and a bound on time, read and traced.

The program is a CMake project generated into FOLDER/build, one tree a build
(FOLDER/build/PRESET), made with the project's own toolchain files and the
flags of every program that the tools read (cmake/program.cmake); the
Microsoft-ABI build links the project's own runtime pieces (runtime/). The
learner's code is built as written: its warnings are shown, never made errors,
and the project's lint does not run on it. What a build gives is kept: a tree
that exists is built again only where a source changed, and a program's run,
facts and trace are kept beside it under a key of its bytes.
"""

import contextlib
import glob
import json
import os
import re
import shutil
import shlex
import signal
import subprocess

from demo import build_tree, builds, calls, keeping, reading, runner, stopping


# The builds, in the order the page shows them: each with its toolchain file,
# the tools it needs that a PATH may lack, and the part of script/packages that
# installs them (as tests/skip.sh looks a tool up).
BUILDS = {
    "default": {"toolchain": None, "needs": (("g++", "run"),)},
    "m32": {"toolchain": "linux-i686.cmake", "needs": (("g++", "run"),)},
    "mingw": {"toolchain": "mingw-w64-i686.cmake",
              "needs": (("i686-w64-mingw32-g++-posix", "mingw"), ("wine", "mingw"))},
    "msabi": {"toolchain": "msabi-i686.cmake",
              "needs": (("clang++", "msabi"), ("ld.lld", "msabi"), ("llvm-dlltool", "msabi"),
                        ("i686-w64-mingw32-g++-posix", "msabi"), ("wine", "msabi"))},
}


# Each build as the page and the README name it.
BUILDS_TITLES = {preset: builds.column_title([preset]) for preset in BUILDS}


# Why a program that builds elsewhere may not build on one target.
LIMITS = {"msabi": " (its C++ runtime here is msvcrt.dll's with the project's few pieces, runtime/: no"
                   " exceptions, no iostreams, no std::string)"}


# What every build needs, to be built and read at all.
COMMON = (("cmake", "run"), ("ninja", "run"), ("gdb", "default"), ("llvm-nm", "msabi"),
          ("llvm-undname", "msabi"), ("c++filt", "run"), ("dot", "readme"))


# The Wine prefix that the project's Windows builds share (CMakePresets.json):
# made once, by the test command or the first run.
WINE_PREFIX = os.path.join(runner.ROOT, "build", "wine-prefix")


# The warnings the learner sees: the compilers' common set, shown and never errors.
WARNINGS = ("-Wall", "-Wextra", "-Wpedantic")


class Failed(Exception):
    """What ends the explanation before any page is written, in a line or a few."""


def install_line(parts):
    """The command that installs the parts of script/packages, from the project's root."""
    out = runner.run(["sh", os.path.join(runner.ROOT, "script", "bootstrap"), "--command"] + sorted(set(parts)))
    return out.stdout.strip()


def missing_tools(needs):
    """One line naming each tool of needs that PATH lacks and what installs it, or None."""
    lacking = [(tool, part) for tool, part in needs if shutil.which(tool) is None]
    if not lacking:
        return None
    tools = [tool for tool, _ in lacking]
    said = "%s is missing" % tools[0] if len(tools) == 1 else \
        "%s and %s are missing" % (", ".join(tools[:-1]), tools[-1])
    return "%s; install it with: %s" % (said, install_line(part for _, part in lacking))


def project_text(sources):
    """The generated CMakeLists.txt: one program of the learner's sources."""
    quoted = "\n".join("    %s" % cmake_quoted(s) for s in sources)
    return """# A learner's program, built as script/explain builds it: generated, not edited by hand.
cmake_minimum_required(VERSION 3.25)
project(explained LANGUAGES C CXX)
# The project's runtime pieces link against this target of the project's own.
add_library(warnings INTERFACE)
if(DEMO_MSVCRT_RUNTIME)
    add_subdirectory(${DEMO_ROOT}/runtime runtime)
    link_libraries(msabi-runtime)
endif()
add_executable(program
%s)
target_compile_features(program PRIVATE cxx_std_20)
set_target_properties(program PROPERTIES CXX_EXTENSIONS OFF)
target_compile_options(program PRIVATE %s)
# What the compiler says of each source is kept beside its object.
set_target_properties(program PROPERTIES CXX_COMPILER_LAUNCHER "sh;${DEMO_ROOT}/cmake/compiler-said.sh")
include(${DEMO_ROOT}/cmake/program.cmake)
demo_program_options(program)
if(NOT WIN32)
    # The runtime linked in: the program starts quickly under the debugger.
    target_link_options(program PRIVATE -static-libstdc++ -static-libgcc)
endif()
""" % (quoted, " ".join(WARNINGS))


def cmake_quoted(text):
    return '"%s"' % re.sub(r'([\\"$;])', r"\\\1", text)


def write_if_changed(path, text):
    """Writes path only where its text differs: an unchanged project is not configured again."""
    try:
        with open(path, encoding="utf-8") as old:
            if old.read() == text:
                return
    except FileNotFoundError:
        pass
    fresh = "%s.new-%d" % (path, os.getpid())
    with open(fresh, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(fresh, path)


def first_sentence(log):
    """CMake's first error, up to the end of its first sentence."""
    text, on = "", False
    for line in log.splitlines():
        if line.startswith("CMake Error"):
            on = True
            continue
        if on and line.strip():
            text = (text + " " + " ".join(line.split())).strip()
            if text.endswith("."):
                break
    return text.rstrip(".") or "its configure step failed"


DIAGNOSTIC = re.compile(r"^(?P<file>[^:\s][^:]*):(?P<line>\d+):(?:(?P<column>\d+):)? (?:fatal )?error: ")


def first_error(log):
    """The compiler's first error, as GNU-style tools write one (FILE:LINE:COLUMN:
    error: ...), with the lines the compiler puts under it; else the linker's
    first error line; else the log's last line."""
    lines = log.splitlines()
    for k, line in enumerate(lines):
        if DIAGNOSTIC.match(line):
            shown = [line]
            for more in lines[k + 1:k + 3]:
                if DIAGNOSTIC.match(more) or re.match(r"^\S.*: (note|warning|In )", more) or \
                        more.startswith(("FAILED:", "ninja:")):
                    break
                shown.append(more)
            return "\n".join(shown)
    for line in lines:
        if re.search(r"undefined reference|undefined symbol|error:", line) and not line.startswith("FAILED:"):
            return line.strip()
    said = [line for line in lines if line.strip() and not line.startswith("ninja:")]
    return said[-1] if said else "the build failed"


def words_of(command):
    """An entry of compile_commands.json as the words of its command."""
    return command.get("arguments") or shlex.split(command["command"])


def warnings_of(tree, sources):
    """What the compiler said of each source, in their order, as it said it when
    it last compiled the source (cmake/compiler-said.sh keeps it)."""
    with open(os.path.join(tree, "compile_commands.json"), encoding="utf-8") as text:
        commands = {os.path.realpath(c["file"]): c for c in json.load(text)}
    said = []
    for source in sources:
        command = commands.get(os.path.realpath(source))
        words = words_of(command) if command else []
        if "-o" in words[:-1]:
            with contextlib.suppress(FileNotFoundError), \
                    open(os.path.join(command["directory"], words[words.index("-o") + 1] + ".said"),
                         encoding="utf-8", errors="replace") as text:
                said.append(text.read())
    return "".join(said)


def build(folder, preset, sources):
    """Configures (once) and builds one build of the program in FOLDER/build/PRESET:
    {"program", "tree", "warnings"} when it builds; {"missing"} where its tools
    are not here or its configure step says it cannot be set up; {"error",
    "objects", "tree"} where it does not build."""
    build_of = BUILDS[preset]
    lacking = missing_tools(build_of["needs"])
    if lacking:
        return {"missing": lacking}
    top = os.path.join(folder, "build")
    tree = os.path.join(top, preset)
    configure = ["cmake", "-S", top, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Explain",
                 "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", "-DDEMO_ROOT=" + runner.ROOT,
                 "-DDEMO_WINE_PREFIX=" + WINE_PREFIX]
    if build_of["toolchain"]:
        configure.append("-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(runner.ROOT, "cmake", build_of["toolchain"]))
    if preset == "msabi":
        configure.append("-DDEMO_MSVCRT_RUNTIME=ON")
    home = build_tree.cache(tree, "CMAKE_HOME_DIRECTORY")
    # A tree whose configure never finished, or made for another folder, starts afresh.
    if not os.path.exists(os.path.join(tree, "build.ninja")) or \
            (home and os.path.realpath(home) != os.path.realpath(top)):
        out = runner.run(configure + ["--fresh"], input="")
        if out.returncode != 0:
            return {"missing": "cannot be set up here: %s; install its tools with: %s"
                    % (first_sentence(out.stdout + out.stderr), install_line(p for _, p in build_of["needs"]))}
    out = runner.run(["cmake", "--build", tree, "--", "--quiet"], input="")
    log = out.stdout + out.stderr
    objects = sorted(path for path in glob.glob(os.path.join(tree, "CMakeFiles", "program.dir", "**", "*"),
                                                recursive=True) if path.endswith((".o", ".obj")))
    if out.returncode != 0:
        return {"error": first_error(log), "objects": objects, "tree": tree}
    program = os.path.join(tree, "program.exe" if os.path.exists(os.path.join(tree, "program.exe")) else "program")
    return {"program": program, "tree": tree, "warnings": warnings_of(tree, sources), "objects": objects}


def undefined(objects):
    """The names the objects take from elsewhere: C names without the "_" that
    32-bit Windows puts before them, or an import's "__imp_"."""
    if not objects:
        return set()
    out = runner.run(["llvm-nm", "-u", "-j"] + objects)
    names = set()
    for name in out.stdout.split():
        name = name[len("__imp_"):] if name.startswith("__imp_") else name
        names.add(name)
        if name.startswith("_") and not name.startswith(("_Z", "__Z")):
            names.add(name[1:])
    return names


# What a program reads standard input through: the C library's readers of
# stdin and the C++ library's std::cin, as each ABI names them.
INPUT = re.compile(r"^(stdin|getchar|getwchar|getchar_unlocked|gets|(__isoc\d\d_)?v?w?scanf|_?_?acrt_iob_func|"
                   r"_?_?iob_func|_ZSt3cin|_ZSt4wcin|\?w?cin@std@@.*)$")


def reads_input(objects):
    """Whether the learner's objects take a reader of standard input."""
    return any(INPUT.match(name) for name in undefined(objects))


def defines_main(objects):
    out = runner.run(["llvm-nm", "--defined-only", "-j"] + objects)
    return any(name in ("main", "_main", "wmain", "_wmain") for name in out.stdout.split())


class PastBound(Exception):
    """A run that its bound stopped."""


def launcher(program):
    """What runs the program here: Wine's launcher for Windows; for Linux,
    setarch without address randomisation, so that the addresses it prints are
    the same from run to run, as under the debugger."""
    if program.endswith(".exe"):
        return ["sh", os.path.join(runner.ROOT, "cmake", "wine-run.sh"), WINE_PREFIX]
    return ["setarch", "-R"]


def wine_prefix():
    """Makes the Wine prefix, where it is not made yet, before any run's clock
    starts: the first run in a prefix makes it, which takes a while."""
    out = runner.run(["sh", os.path.join(runner.ROOT, "cmake", "wine-run.sh"), WINE_PREFIX], input="", timeout=600)
    if out.returncode != 0:
        said = [line for line in (out.stdout + out.stderr).splitlines() if line.strip()]
        raise Failed("Wine cannot set up its prefix %s: %s" % (keeping.shown(WINE_PREFIX),
                                                               said[-1] if said else "no reason given"))


def run_once(program, bound):
    """One run of the program, its standard input empty: {"output", "status",
    "signal", "errors"}. A run still going after bound seconds is stopped,
    with every process it started, and raises PastBound."""
    with subprocess.Popen(launcher(program) + [program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=os.path.dirname(program), start_new_session=True) as process:
        # (A stop ends the run's group with the commands' own.)
        stopping.GROUPS.add(process.pid)
        try:
            out, err = process.communicate(timeout=bound)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            raise PastBound() from None
        except BaseException:
            os.killpg(process.pid, signal.SIGKILL)
            raise
    out, err = out.decode("utf-8", "replace").replace("\r", ""), err.decode("utf-8", "replace").replace("\r", "")
    status, died = process.returncode, None
    if status < 0:
        died = signal.Signals(-status).name
        status = 128 - status
    else:
        # Wine ends a program that a processor exception stops with the
        # exception's code, and says which in one line of its own.
        crash = re.search(r"^wine: (Unhandled [^\n]*?)(?:\s*\(thread [^)]*\))?(?:, starting debugger\.*)?$", err, re.M)
        if crash:
            died = crash.group(1)
    return {"output": out, "status": status, "signal": died, "errors": err}


def run(program, bound):
    """run_once(), kept beside the program while it and its launcher are the same."""
    return keeping.kept(program, "run", lambda: run_once(program, bound), bound,
                        tools=("wine",) if program.endswith(".exe") else ())


def explain(folder, preset, built, roots, sources, bound):
    """One built program's column of the page's data: its run, its facts (the
    classes that the compiled sources declare under roots) and, unless it
    crashed, its calls."""
    program = built["program"]
    ran = run(program, bound)
    facts = reading.program_static_facts(program, build_tree.objdump_of(built["tree"]), roots, sources)
    trace = None
    if ran["signal"] is None:
        records = reading.trace_records(None, program, WINE_PREFIX if program.endswith(".exe") else None)
        try:
            joined = calls.join(facts, records)
        except calls.Mismatch as reason:
            raise runner.Unreadable(str(reason)) from None
        # main's calls as the facts name them; the demonstration's "line 8" is not this program's.
        trace = dict(records, calls=joined, line8=None, program=os.path.relpath(program, folder))
    return {"facts": facts, "output": ran["output"], "status": ran["status"], "signal": ran["signal"],
            "trace": trace, "missing": None, "warnings": built["warnings"]}


def flags_of(tree, sources):
    """The options that the first source is compiled with, as the build's
    compile_commands.json gives them: those that shape the program (language,
    optimisation, debug information, warnings), without the tree's own paths."""
    with open(os.path.join(tree, "compile_commands.json"), encoding="utf-8") as text:
        commands = json.load(text)
    wanted = os.path.realpath(sources[0])
    for command in commands:
        if os.path.realpath(command["file"]) == wanted:
            words = words_of(command)
            return " ".join(w for w in words[1:] if re.match(r"^-(std=|O\d|g|W|f)", w))
    return ""
