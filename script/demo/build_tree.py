"""script/demo/build_tree.py - a build tree as the readers need it: its CMake cache, its disassembler,
what runs its programs.
"""

import glob
import os
import re

from demo import runner


def cache(tree, name):
    """One value of a build tree's CMake cache, or "" where it has none."""
    if not os.path.exists(os.path.join(tree, "CMakeCache.txt")):
        return ""
    with open(os.path.join(tree, "CMakeCache.txt"), encoding="utf-8") as text:
        for line in text:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def objdump_of(tree):
    """The disassembler of a build tree's thunks: LLVM's for clang, whatever
    objdump the tree was configured with (GNU's, or mingw-w64's) otherwise. The
    compiler's family is not in the cache: CMake writes it beside it, in
    CMakeFiles/VERSION/CMakeCXXCompiler.cmake."""
    for path in glob.glob(os.path.join(tree, "CMakeFiles", "*", "CMakeCXXCompiler.cmake")):
        with open(path, encoding="utf-8") as text:
            if re.search(r'^set\(CMAKE_CXX_COMPILER_ID "Clang"\)$', text.read(), re.M):
                return "llvm-objdump"
    return cache(tree, "CMAKE_OBJDUMP") or "objdump"


def launcher(tree, program):
    """What runs one of the build's programs here: Wine's launcher for Windows."""
    if not program.endswith(".exe"):
        return []
    prefix = cache(tree, "DEMO_WINE_PREFIX") or os.path.join(tree, "wine-prefix")
    return ["sh", os.path.join(runner.ROOT, "cmake", "wine-run.sh"), prefix]
