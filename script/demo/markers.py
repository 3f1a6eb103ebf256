"""script/demo/markers.py - the README's markers: its generated blocks and numbers found, printed anew
and put back in their place; addresses masked when compared.
"""

import collections
import re

from demo import builds, print_calls, print_page, print_text, prose, readme_build, stopping


# What changes from run to run, masked when the README is compared: an address
# as %p writes it, glibc's (0x and five digits or more, not an instruction's
# $ immediate) or msvcrt's (eight upper-case digits).
ADDRESS = re.compile(r"(?<![$\w])0x[0-9a-f]{5,}\b|\b[0-9A-F]{8}\b")


def render_trace(found):
    return "\n".join(("    " + line).rstrip() for line in
                     print_calls.report(found[builds.NARROW], found[builds.NARROW]["trace"])
                     .rstrip("\n").splitlines())


# Each block's renderer, and the builds it is rendered from: unchecked when one of them is missing.
RENDER = {
    "output": (print_text.render_output, ("default",)),
    "memory": (print_text.render_memory, ("default", "m32", "mingw", "msabi")),
    "fields": (print_text.render_fields, ("default", "m32", "mingw", "msabi")),
    "tables": (print_text.render_tables, ("default", "m32", "mingw", "msabi")),
    "thunks": (print_text.render_thunks, ("default", "m32", "mingw", "clang")),
    "builds": (print_text.render_builds, ("default", "m32", "mingw", "msabi")),
    "trace": (render_trace, ("m32",)),
    "side-by-side": (print_text.render_side_by_side, ("m32", "mingw", "msabi")),
    "mistakes": (None, ("default", "m32", "asan", "mingw", "msabi")),
    "variants": (None, ()),
}


# A generated part sits between these two; a block's stand on lines of their own.
MARKER = re.compile(r"<!-- readme: ([a-z0-9-]+) -->|<!-- /readme -->")


CLOSE = "<!-- /readme -->"


# What a reader takes for a marker, misspelt or not: each must be one of the two.
LOOKALIKE = re.compile(r"<!-+\s*/?\s*readme[^>\n]*>?|\breadme\b[^<>\n]*-->", re.I)


# Markdown shows a code span as it is, a marker in it too: the prose names them so.
CODE_SPAN = re.compile(r"(`+)(?!`).*?(?<!`)\1(?!`)")


# A generated part of the README: its name, its text between the markers, the
# line of its opening marker, and whether it sits inside a line of prose.
Block = collections.namedtuple("Block", "name body line inline")


def parse(text):
    """The README as prose (str) and generated parts (Block), in order; Refused
    naming the line of each marker that is missing, extra or misspelt."""
    pieces, faults, seen = [], [], {}
    opened = None  # (name, line, start, end, whether the rest of its line is empty)
    prose, offset = 0, 0
    for number, line in enumerate((found.group(0) for found in re.finditer(r".*\n|.+\Z", text)), 1):
        shown = CODE_SPAN.sub(lambda code: " " * len(code.group(0)), line)
        markers = list(MARKER.finditer(shown))
        for like in LOOKALIKE.finditer(shown):
            if not any(m.start() <= like.start() and like.end() <= m.end() for m in markers):
                faults.append("README.md:%d: %r is not a marker; they are written"
                              " <!-- readme: NAME --> and <!-- /readme -->" % (number, like.group(0)))
        for marker in markers:
            start, end = offset + marker.start(), offset + marker.end()
            if marker.group(1):
                if opened:
                    faults.append("README.md:%d: '%s' has no closing marker before '%s' opens on line %d" % (
                        opened[1], opened[0], marker.group(1), number))
                opened = (marker.group(1), number, start, end, not line[marker.end():].strip("\r\n"))
            elif not opened:
                faults.append("README.md:%d: a closing marker with no opening marker before it" % number)
            else:
                name, first, opening, body, alone = opened
                inline = first == number
                if not inline and not (alone and not line[:marker.start()]):
                    faults.append("README.md:%d: the block '%s' runs over lines, so its markers stand on"
                                  " lines of their own; text beside them would be overwritten" % (first, name))
                elif not inline and name in seen:
                    faults.append("README.md:%d: a second block '%s'; the first opens on line %d" % (
                        first, name, seen[name]))
                if not inline:
                    seen.setdefault(name, first)
                pieces += [text[prose:opening], Block(name, text[body:start], first, inline)]
                prose, opened = end, None
        offset += len(line)
    if opened:
        faults.append("README.md:%d: '%s' has no closing marker" % (opened[1], opened[0]))
    if faults:
        raise stopping.Refused("\n".join(faults))
    return pieces + [text[prose:]]


def fresh_blocks(pieces, found, missing, rows, notes):
    """Each generated part's text as the facts give it (name -> text), and the
    names of those left as they are, since a build they need is missing; what a
    person should re-read goes to notes."""
    fresh, unchecked = {}, []
    for piece in pieces:
        if isinstance(piece, str):
            continue
        if piece.inline:
            needs = readme_build.INLINE_NEEDS
        elif piece.name in RENDER:
            needs = RENDER[piece.name][1]
        else:
            raise stopping.Refused("README.md:%d: no block '%s'" % (piece.line, piece.name))
        if any(preset in missing for preset in needs):
            unchecked.append(piece.name)
        elif piece.inline:
            try:
                fresh[piece.name] = prose.inline(found, piece.name)
            except KeyError as reason:
                raise stopping.Refused("README.md:%d: no fact '%s' (%s)" % (piece.line, piece.name, reason)) from None
        elif piece.name == "mistakes":
            fresh[piece.name] = print_text.render_mistakes(found, rows, notes)
        elif piece.name == "variants":
            fresh[piece.name] = print_page.render_catalogue(
                [(name, readme_build.variant_text(name)[0]) for name in readme_build.variant_names()])
        else:
            fresh[piece.name] = RENDER[piece.name][0](found)
    return fresh, unchecked


def substitute(pieces, fresh):
    """The README again, with each part that fresh names given its text there. A
    part that differs only in the addresses of this run keeps the ones the README
    has, so that rendering again changes nothing."""
    out = []
    for piece in pieces:
        if isinstance(piece, str):
            out.append(piece)
            continue
        body = piece.body
        if fresh.get(piece.name) is not None:
            new = fresh[piece.name] if piece.inline else "\n" + fresh[piece.name].strip("\n") + "\n"
            if masked(new.splitlines()) != masked(body.splitlines()):
                body = new
        out.append("<!-- readme: %s -->%s%s" % (piece.name, body, CLOSE))
    return "".join(out)


def masked(lines):
    """The lines with each address named by its place among the addresses of its
    line: another run's addresses compare equal, but not a line whose two have
    become one (line 8 of a Dog whose Interf part comes first), or one two. (A
    block or page may be kept from an earlier run than the rest: across lines the
    words say which address is which, as the trace's do of line 8's.)"""
    def one(line):
        seen = {}
        named = ADDRESS.sub(lambda found: "ADDRESS%d" % seen.setdefault(found.group(0), len(seen)), line)
        return re.sub(r" +", " ", named)
    return [one(line) for line in lines]
