# script/trace.py - loaded into gdb by script/trace: follows the run through main's five virtual calls.
#
# It stops at each call of main that goes through a register (a virtual call reads
# its target from a table), steps into it and reports the part whose vptr was read,
# the table slot, the function reached and `this` on entry. The last call is
# followed further, through the entry that steps back from the Dog's Interf part
# into Dog::whoAmI, and the Dog's stamp is read back after it.
#
# Settings come from the environment: TRACE_REMOTE=HOST:PORT attaches to a
# debugger stub (winedbg --gdb) instead of starting the program, TRACE_OUT names
# the file that receives the program's stdout, TRACE_REPORT the file that receives
# the report (gdb's own messages stay on gdb's output).
import os
import re
import subprocess

import gdb

REMOTE = os.environ.get("TRACE_REMOTE", "")
OUT = os.environ.get("TRACE_OUT", "/dev/null")
REPORT = open(os.environ.get("TRACE_REPORT", "/dev/stdout"), "w", encoding="utf-8")


def say(text=""):
    REPORT.write(text + "\n")

gdb.execute("set confirm off")
gdb.execute("set pagination off")
gdb.execute("set print asm-demangle off")

if REMOTE:
    # script/trace has seen the stub listen. A stub that takes the connection
    # and then does not answer has nothing to debug: one try, a few seconds.
    gdb.execute("set tcp connect-timeout 5", to_string=True)
    gdb.execute("set remotetimeout 5", to_string=True)
    try:
        gdb.execute("target remote " + REMOTE, to_string=True)
    except gdb.error as error:
        raise gdb.GdbError("winedbg does not answer (%s): Wine could not start the program" % error)
    try:
        gdb.parse_and_eval("$pc")
    except gdb.error:
        # The stub answers, but holds no process: Wine could not start the
        # program (a DLL it needs may be missing), and a continue would wait for ever.
        raise gdb.GdbError("winedbg has no program to debug: Wine could not start it")
    gdb.execute("tbreak main", to_string=True)
    gdb.execute("continue", to_string=True)
else:
    gdb.execute("tbreak main", to_string=True)
    gdb.execute("run >" + OUT, to_string=True)

ARCH = gdb.selected_inferior().architecture().name()
WIDE = ARCH.endswith("x86-64")
PTR = 8 if WIDE else 4
WINDOWS = bool(REMOTE)


def reg(name):
    return int(gdb.parse_and_eval("$" + name)) & (2**64 - 1 if WIDE else 2**32 - 1)


def word(address):
    kind = "unsigned long long" if WIDE else "unsigned int"
    return int(gdb.parse_and_eval("*(%s*)%d" % (kind, address)))


def signed_word(address):
    value = word(address)
    return value - 2 ** (8 * PTR) if value >= 2 ** (8 * PTR - 1) else value


def this_on_entry():
    """`this` as a member function receives it, just after the call."""
    if WIDE:
        return reg("rdi")
    if WINDOWS:
        return reg("ecx")  # thiscall: in ecx
    return word(reg("esp") + 4)  # cdecl: the first argument above the return address


def this_at_call():
    """`this` as main hands it over, at the call instruction."""
    if WIDE:
        return reg("rdi")
    if WINDOWS:
        return reg("ecx")
    return word(reg("esp"))


def symbol(address):
    """(name, offset) of the symbol that holds address, as gdb knows it."""
    text = gdb.execute("info symbol %d" % address, to_string=True).strip()
    found = re.match(r"(.+?)(?: \+ (\d+))? in section ", text)
    if not found:
        return ("?", 0)
    return (found.group(1), int(found.group(2) or 0))


def ms_table(name):
    """(class, how the README names it) of a Microsoft-ABI table:
    "??_7Dog@@6BInterf@@@" is the Dog's table for its Interf part, "vftable of
    Dog for Interf"; None for any other name."""
    found = re.match(r"\?\?_7(\w+)@@6B(?:(\w+)@@)?@$", name)
    if not found:
        return None
    label = "vftable of " + found.group(1)
    return (found.group(1), label + " for " + found.group(2) if found.group(2) else label)


def ms_function(name):
    """A Microsoft-ABI function name as the Itanium names read, "Dog::speak() const"."""
    try:
        text = subprocess.run(["llvm-undname", name], capture_output=True, text=True,
                              check=True).stdout.strip().splitlines()[-1]
    except (OSError, subprocess.CalledProcessError, IndexError):
        return name
    found = re.search(r"([\w:]+)\((?:void)?\)( const)?$", text)
    return found.group(1) + "()" + (found.group(2) or "") if found else name


def printf_args():
    """The two values main passes to the formatted write, at its call."""
    if WIDE:
        return (reg("rsi"), reg("rdx"))
    return (word(reg("esp") + 4), word(reg("esp") + 8))


def source_text(pc):
    line = gdb.find_pc_line(pc)
    if line.symtab is None:
        return "call at 0x%x" % pc
    try:
        with open(line.symtab.fullname(), encoding="utf-8") as source:
            return source.read().splitlines()[line.line - 1].strip()
    except OSError:
        return "main.cpp:%d" % line.line


def part_name(class_name, offset):
    """The base-class part of class_name that starts at offset."""
    try:
        fields = gdb.lookup_type(class_name).fields()
    except gdb.error:
        return class_name
    for field in fields:
        if field.is_base_class and field.bitpos // 8 == offset:
            return part_name(field.name, 0) if offset == 0 else field.name
    return class_name


# main's own calls: the five through a register, the formatted write, and where
# each returns to.
listing = gdb.execute("disassemble main", to_string=True).splitlines()
calls, printf_call = [], None
for number, text in enumerate(listing):
    found = re.match(r"\s*(?:=>)?\s*0x([0-9a-f]+) <\+\d+>:\s+call[lq]?\s+(.*)$", text)
    if not found:
        continue
    pc, operand = int(found.group(1), 16), found.group(2)
    following = re.match(r"\s*(?:=>)?\s*0x([0-9a-f]+)", listing[number + 1])
    after = int(following.group(1), 16) if following else None
    if operand.startswith("*%") or re.match(r"\*-?(0x[0-9a-f]+)?\(%", operand):
        calls.append((pc, after))
    elif "printf" in operand:
        printf_call = pc

for pc, _ in calls:
    gdb.execute("break *%d" % pc, to_string=True)
if printf_call is not None:
    gdb.execute("break *%d" % printf_call, to_string=True)


def stop_at(address):
    gdb.execute("tbreak *%d" % address, to_string=True)
    gdb.execute("continue", to_string=True)


records, line8 = [], None
while True:
    try:
        gdb.execute("continue", to_string=True)
    except gdb.error:
        break  # the program has ended
    if not gdb.selected_inferior().pid:
        break
    pc = reg("rip" if WIDE else "eip")
    if pc == printf_call:
        line8 = printf_args()
        continue
    site = [c for c in calls if c[0] == pc]
    if not site:
        continue
    after = site[0][1]
    this = this_at_call()
    vptr = word(this)
    table, table_offset = symbol(vptr)
    microsoft = ms_table(table)
    if microsoft:
        # Microsoft's ABI: the complete object locator, one entry before the slot
        # the vfptr points at, holds this part's offset in the whole object.
        dynamic = microsoft[0]
        offset = word(word(vptr - PTR) + PTR)
    else:
        dynamic = table.replace("vtable for ", "")
        # The table's offset to top, two entries before the slot the vptr points
        # at, says how far this part lies from the start of the whole object.
        offset = -signed_word(vptr - 2 * PTR)
    gdb.execute("stepi", to_string=True)
    target = reg("rip" if WIDE else "eip")
    slot = next(k for k in range(16) if word(vptr + k * PTR) == target)
    reached = symbol(target)[0]
    record = {
        "call": source_text(pc),
        "part": part_name(dynamic, offset),
        "pointer": "vfptr" if microsoft else "vptr",
        # The README numbers a Microsoft table from its type information, one
        # entry before the first slot.
        "table": microsoft[1] if microsoft else table,
        "slot": table_offset // PTR + slot + (1 if microsoft else 0),
        "reached": ms_function(reached) if microsoft else reached,
        "this": this_on_entry(),
        "object": dynamic,
        "offset": offset,
    }
    if "thunk" in record["reached"]:
        # The entry steps back; follow it into the method it leads to.
        method = int(gdb.lookup_symbol("Dog::whoAmI()")[0].value().address)
        stop_at(method)
        record["method"] = symbol(method)[0]
        record["method this"] = this_on_entry()
        stop_at(after)
        stamp_offset = int(gdb.parse_and_eval("(long long)&((Dog*)0)->stamp"))
        record["stamp at"] = record["method this"] + stamp_offset
        record["stamp"] = int(gdb.parse_and_eval("*(int*)%d" % record["stamp at"]))
        record["stamp offset"] = stamp_offset
    elif microsoft and offset:
        # The method itself takes the Interf part as `this`. Its debug information
        # calls `this` a Dog*, so gdb would look for the stamp a whole Animal
        # part too far: it is read here from the Interf part's own layout.
        stop_at(after)
        in_part = int(gdb.parse_and_eval("(long long)&((Interf*)0)->stamp"))
        record["stamp at"] = record["this"] + in_part
        record["stamp"] = int(gdb.parse_and_eval("*(int*)%d" % record["stamp at"]))
        record["stamp offset"] = offset + in_part
        record["stamp in part"] = in_part
    records.append(record)

status = gdb.convenience_variable("_exitcode")


def hexa(value):
    """An address as this build's printf writes %p: msvcrt's eight upper-case
    digits on Windows, glibc's 0x and lower case on Linux."""
    return "%08X" % value if WINDOWS else "0x%x" % value


def where(value, record):
    """Which object `this` is, and whether line 8 shows it."""
    name = "the " + record["object"]
    if record["offset"]:
        name += " + %d" % record["offset"]
    if line8 and value == line8[0]:
        name += ", line 8's first value"
    elif line8 and value == line8[1]:
        name += ", line 8's second value"
    return name


say("line 8 as main passes it to printf: %s %s" % tuple(hexa(v) for v in line8 or (0, 0)))
say("sizeof(Animal): %d" % int(gdb.parse_and_eval("sizeof(Animal)")))
say()
rows = []
for r in records:
    vptr_text = "%s part's %s, %s [%d]" % (r["part"], r["pointer"], r["table"], r["slot"])
    rows.append((r["call"], vptr_text, r["reached"], "this " + hexa(r["this"]), where(r["this"], r)))
    if "method" in r:
        step = r["this"] - r["method this"]
        rows.append(("", "this -= %d" % step, r["method"], "this " + hexa(r["method this"]),
                     where(r["method this"], dict(r, offset=0))))
    elif "stamp in part" in r:
        rows.append(("", "no step back: the method takes the Interf part as this", None, "", ""))
    if "stamp" in r:
        inside = ", this + %d" % r["stamp in part"] if "stamp in part" in r else ""
        rows.append(("", "stamp: %d at %s%s, the Dog + %d" % (r["stamp"], hexa(r["stamp at"]),
                                                            inside, r["stamp offset"]), None, "", ""))
        if "stamp in part" in r:
            rows.append(("", "(read from this itself: the debug information calls it a Dog*)",
                         None, "", ""))
widths = [max([len(row[k]) for row in rows if row[2] is not None] + [0]) for k in range(4)]
for row in rows:
    if row[2] is None:
        say(("%-*s  %s" % (widths[0], row[0], row[1])).rstrip())
    else:
        say("%-*s  %-*s -> %-*s  %-*s  %s" % (widths[0], row[0], widths[1], row[1], widths[2],
                                              row[2], widths[3], row[3], row[4]))
say()
say("calls dispatched through a table: %d" % len(records))
if status is not None:
    say("exit status: %d" % int(status))
REPORT.close()
