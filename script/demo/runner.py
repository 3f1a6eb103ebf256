"""script/demo/runner.py - running the tools that read a program: one command's output, and the one
line that says a program cannot be read.
"""

import os
import subprocess


# The project's root: script/demo/ is two folders below it.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Unreadable(Exception):
    """A program whose facts cannot be read."""


# What runs a command, as subprocess.run(capture_output=True, text=True) does:
# script/readme sets its own, which keeps each command where a stop finds it.
RUN = None


def run(command, **options):
    try:
        if RUN is not None:
            return RUN(command, **options)
        return subprocess.run(command, capture_output=True, text=True, cwd=ROOT, **options)
    except OSError as error:
        # A program that this machine cannot start (a 32-bit one where the kernel
        # runs none) is a fact that cannot be read, in one line.
        raise Unreadable("cannot run %s: %s" % (os.path.relpath(command[0], ROOT), error.strerror)) from None
