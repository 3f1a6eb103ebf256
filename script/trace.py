# script/trace.py - loaded into gdb by script/trace: records each virtual call that main makes.
#
# It stops at each call of main that goes through a register (a virtual call reads
# its target from a table) and, where the object it is made on points into a
# table, reads the object's table, steps into the call, follows
# any thunk to the function where `this` settles, and keeps the object's bytes
# before and after the call. It records addresses and what lies at them, and
# knows no class: which part a pointer belongs to, which entry of which table
# was read and which field changed are for script/demo/calls.py to say, from the
# same program's static facts. What it saw goes out as records, JSON:
#
#   program    the program, from the project's root when it lies in it
#   abi        "itanium" or "microsoft", from how the tables are named
#   windows    whether the program runs under Wine (its printf writes %p as
#              eight upper-case digits)
#   pointer    the size of a pointer, in bytes
#   line8      the two addresses main passes to its printf, as numbers, or null
#   exit       the exit status, or null where the debugger does not see it
#   output     what the program wrote to stdout, or null on Windows (under
#              winedbg the program has no console)
#   calls      in main's order, one for each call through a table:
#     source, line     the line of code that makes the call, and its number
#     object           the object's dynamic class, as its table's symbol names it
#     object_at        the whole object's address, from the table's offset to
#                      top (Itanium) or its locator's offset (Microsoft)
#     vptr_at, vptr    where the pointer to a table was read (`this` as main
#                      hands it over), and the address it holds
#     table, table_at  the symbol that holds that address, as the program's
#                      symbol table spells it, and where that symbol starts
#     slot_at          the word of the table that holds the function called
#     reached, this    the function called, and `this` on entry
#     steps            each thunk followed: {by, reached, this}, `this` moved
#                      by `by` bytes on the way to the function reached
#     size, before, after  the whole object's size, and its bytes (hex) before
#                      the call and once it has returned
#   environment  each read of the environment made from main's start to its
#                return, in order: {function, variable}, variable the name
#                asked for or null (the C runtime's own reads before main and
#                after it are not the program's)
#
# Settings come from the environment: TRACE_REMOTE=HOST:PORT attaches to a
# debugger stub (winedbg --gdb) instead of starting the program, TRACE_OUT names
# the file that receives the program's stdout and TRACE_RECORDS the one that
# receives the records (gdb's own messages stay on gdb's output).
import json
import os
import re
import subprocess

import gdb

HERE = os.path.dirname(os.path.abspath(__file__))
REMOTE = os.environ.get("TRACE_REMOTE", "")
OUT = os.environ.get("TRACE_OUT", "/dev/null")
RECORDS = os.environ.get("TRACE_RECORDS", "/dev/stdout")

gdb.execute("set confirm off")
gdb.execute("set pagination off")
# Breakpoints stay in the program between stops: gdb would otherwise take each
# out and put it back at every stop, two requests apiece through Wine's debugger
# stub, which halved a Windows trace's work for Wine's server (measured).
gdb.execute("set breakpoint always-inserted on")
gdb.execute("set print asm-demangle off")

if REMOTE:
    # script/trace has seen the stub listen. A stub that takes the connection
    # and then does not answer has nothing to debug: one try, a few seconds a
    # reply (DEMO_STUB_REPLY_WAIT, for the tests' stub that never answers).
    wait = int(os.environ.get("DEMO_STUB_REPLY_WAIT", "5"))
    gdb.execute("set tcp connect-timeout %d" % wait, to_string=True)
    gdb.execute("set remotetimeout %d" % wait, to_string=True)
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


ARCH = gdb.selected_inferior().architecture()
WIDE = ARCH.name().endswith("x86-64")
PTR = 8 if WIDE else 4
WINDOWS = bool(REMOTE)


def reg(name):
    return int(gdb.parse_and_eval("$" + name)) & (2 ** (8 * PTR) - 1)


def pc():
    return reg("rip" if WIDE else "eip")


def word(address):
    kind = "unsigned long long" if WIDE else "unsigned int"
    return int(gdb.parse_and_eval("*(%s*)%d" % (kind, address)))


def signed_word(address):
    value = word(address)
    return value - 2 ** (8 * PTR) if value >= 2 ** (8 * PTR - 1) else value


def this_on_entry():
    """`this` as a member function receives it, at its first instruction."""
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


def symbol(address, mangled=False):
    """(name, offset) of the symbol that holds address, as gdb knows it: its
    name for people, or with mangled as the program's symbol table spells it."""
    if mangled:
        gdb.execute("set print demangle off")
    try:
        text = gdb.execute("info symbol %d" % address, to_string=True).strip()
    finally:
        if mangled:
            gdb.execute("set print demangle on")
    found = re.match(r"(.+?)(?: \+ (\d+))? in section ", text)
    if not found:
        return ("?", 0)
    return (found.group(1), int(found.group(2) or 0))


UNDNAME = {}


def undname(name):
    """A Microsoft-ABI symbol as llvm-undname reads it, or None."""
    if name not in UNDNAME:
        try:
            out = subprocess.run(["llvm-undname", name], capture_output=True, text=True, check=True)
            UNDNAME[name] = out.stdout.strip().splitlines()[-1]
        except (OSError, subprocess.CalledProcessError, IndexError):
            UNDNAME[name] = None
    return UNDNAME[name]


def ms_table(name):
    """The class of a Microsoft-ABI table ("??_7Dog@@6BInterf@@@" is one of the
    Dog's), or None for any other name."""
    text = undname(name) if name.startswith("??_7") else None
    found = re.match(r"const (.+)::`vftable'(?:\{for `(.+)'\})?$", text or "")
    return found.group(1) if found else None


def function_name(name):
    """A function as the Itanium names read, "Dog::speak() const", whichever ABI
    named it; a Microsoft-ABI thunk as "vtordisp{-4, 0} thunk to Dog::whoAmI()"."""
    text = undname(name) if name.startswith("?") else None
    # (An operator's name keeps its brackets; a destructor that the ABI makes keeps its quotes.)
    found = re.search(r"(?:__thiscall|__cdecl|__stdcall|__fastcall|__vectorcall) "
                      r"((?:operator\(\)|`[\w ]+'|[^`(])+)(?:`(\w+\{[^}]*\})' ?)?(\(.*\))( const)?$", text or "")
    if not found:
        return name
    # The parameters as the Itanium names write them: "(void)" as "()", "char const *" as "char const*".
    parameters = "()" if found.group(3) == "(void)" else re.sub(r" ([*&])", r"\1", found.group(3))
    method = found.group(1) + parameters + (found.group(4) or "")
    return "%s thunk to %s" % (found.group(2), method) if found.group(2) else method


def printf_args():
    """The two values main passes to the formatted write, at its call."""
    if WIDE:
        return [reg("rsi"), reg("rdx")]
    return [word(reg("esp") + 4), word(reg("esp") + 8)]


def source_of(address):
    """(the line of code at address, its number)."""
    line = gdb.find_pc_line(address)
    if line.symtab is None:
        return ("call at 0x%x" % address, None)
    try:
        with open(line.symtab.fullname(), encoding="utf-8") as source:
            return (source.read().splitlines()[line.line - 1].strip(), line.line)
    except (OSError, IndexError):
        return ("%s:%d" % (line.symtab.filename, line.line), line.line)


def read(address, size):
    return bytes(gdb.selected_inferior().read_memory(address, size))


PREFIXES = ("bnd", "notrack", "rex.W", "data16", "cs", "ds")


def thunk_exit(entry):
    """The address of the jump that leaves the function at entry when its code
    runs straight to a jump out of it, as a thunk's does; None when it calls,
    returns or branches first, as a method does."""
    name = symbol(entry)[0]
    at = entry
    while symbol(at)[0] == name:
        instruction = ARCH.disassemble(at)[0]
        words = [w for w in instruction["asm"].split() if w not in PREFIXES]
        mnemonic = words[0] if words else ""
        if mnemonic.startswith("jmp"):
            return at
        if mnemonic.startswith(("j", "call", "ret", "loop", "int", "ud", "hlt", "lcall", "iret")):
            return None
        at += instruction["length"]
    return None


# The functions that read the environment, as the C library (glibc, msvcrt) and
# Windows (kernel32) export them, and whether the name they take is wide.
READERS = {"getenv": False, "secure_getenv": False, "_wgetenv": True, "getenv_s": False,
           "_wgetenv_s": True, "_dupenv_s": False, "_wdupenv_s": True, "__p__environ": None,
           "__p__wenviron": None, "GetEnvironmentVariableA": False, "GetEnvironmentVariableW": True,
           "GetEnvironmentStrings": None, "GetEnvironmentStringsA": None, "GetEnvironmentStringsW": None,
           "ExpandEnvironmentStringsA": False, "ExpandEnvironmentStringsW": True}
READER_AT = {}
environment = []


def watch_environment():
    """A breakpoint on each reader of the environment that the program has loaded."""
    for name in READERS:
        try:
            gdb.execute("break %s" % name, to_string=True)
        except gdb.error:
            continue  # not in this program's libraries
        found = gdb.breakpoints()[-1]
        # gdb stops past the function's prologue, where the arguments may have
        # moved: each stop is put at the function's first instruction instead.
        starts = {location.address - symbol(location.address)[1] for location in found.locations}
        found.delete()
        for start in starts:
            gdb.execute("break *%d" % start, to_string=True)
            READER_AT[start] = (name, gdb.breakpoints()[-1])


def name_at(address, wide):
    """The string at address, read as the reader would take it, or None."""
    if not address:
        return None
    try:
        if wide:
            data = b""
            while len(data) < 4096:
                unit = read(address + len(data), 2)
                if unit == b"\0\0":
                    break
                data += unit
            return data.decode("utf-16-le", errors="replace")
        return gdb.Value(address).cast(gdb.lookup_type("char").pointer()).string(errors="replace", length=-1)
    except (gdb.error, gdb.MemoryError):
        return None


def first_argument():
    """The first argument of the function whose first instruction has stopped."""
    if WIDE:
        return reg("rcx") if WINDOWS else reg("rdi")
    return word(reg("esp") + 4)


def resume():
    """Continues to the next stop that is not a read of the environment: each
    read on the way is recorded, with the name it asks for."""
    while True:
        gdb.execute("continue", to_string=True)
        if not gdb.selected_inferior().pid or pc() not in READER_AT:
            return
        name = READER_AT[pc()][0]
        wide = READERS[name]
        environment.append({"function": name, "variable": None if wide is None else name_at(first_argument(), wide)})


def stop_at(address):
    gdb.execute("tbreak *%d" % address, to_string=True)
    resume()


def follow(entry):
    """The thunks followed from entry: each a step to the function that its jump
    reaches, until one is reached whose code is not a thunk's."""
    steps, this = [], this_on_entry()
    jump = thunk_exit(entry)
    while jump is not None:
        if jump != pc():
            stop_at(jump)
        gdb.execute("stepi", to_string=True)
        now = this_on_entry()
        steps.append({"by": now - this, "reached": function_name(symbol(pc())[0]), "this": now})
        this = now
        jump = thunk_exit(pc())
    return steps


def slot_at(vptr, target):
    """The word of vptr's table that holds target, searched from vptr to the
    end of the table's symbol."""
    name, _ = symbol(vptr)
    at = vptr
    while symbol(at)[0] == name:
        if word(at) == target:
            return at
        at += PTR
    raise gdb.GdbError("the call at 0x%x goes to 0x%x, which %s does not hold" % (pc(), target, name))


# main's own calls: those through a register, the formatted write, and where
# each returns to.
listing = gdb.execute("disassemble main", to_string=True).splitlines()
sites, printf_call = {}, None
for number, text in enumerate(listing):
    found = re.match(r"\s*(?:=>)?\s*0x([0-9a-f]+) <\+\d+>:\s+call[lq]?\s+(.*)$", text)
    if not found:
        continue
    address, operand = int(found.group(1), 16), found.group(2)
    following = re.match(r"\s*(?:=>)?\s*0x([0-9a-f]+)", listing[number + 1])
    if operand.startswith("*%") or re.match(r"\*-?(0x[0-9a-f]+)?\(%", operand):
        sites[address] = int(following.group(1), 16)
    elif "printf" in operand:
        printf_call = address

for address in sites:
    gdb.execute("break *%d" % address, to_string=True)
if printf_call is not None:
    gdb.execute("break *%d" % printf_call, to_string=True)
# Where main returns to: from there on the C runtime ends the program, and its
# reads are its own.
caller = gdb.newest_frame().older()
returns_to = caller.pc() if caller is not None else None
if returns_to is not None:
    gdb.execute("break *%d" % returns_to, to_string=True)
watch_environment()

calls, line8, MICROSOFT = [], None, False
while True:
    try:
        resume()
    except gdb.error:
        break  # the program has ended
    if not gdb.selected_inferior().pid:
        break
    site = pc()
    if site == returns_to:
        for _, point in READER_AT.values():
            if point.is_valid():
                point.delete()
        READER_AT.clear()
        continue
    if site == printf_call:
        line8 = printf_args()
        continue
    if site not in sites:
        continue
    # A call through a register is a virtual one where the object's first word
    # points into a table; main may also call through a pointer of its own (a
    # function pointer, or an import of the C runtime: mingw-w64's stdout).
    vptr_at = this_at_call()
    try:
        vptr = word(vptr_at)
        table, into = symbol(vptr, mangled=True)
    except gdb.MemoryError:
        continue
    dynamic = ms_table(table)
    if not dynamic and not symbol(vptr)[0].startswith("vtable for "):
        continue
    MICROSOFT = MICROSOFT or bool(dynamic)
    if dynamic:
        # Microsoft's ABI: the complete object locator, one entry before the slot
        # the vfptr points at, holds this pointer's offset in the whole object.
        object_at = vptr_at - word(word(vptr - PTR) + PTR)
    else:
        dynamic = re.sub(r"^vtable for ", "", symbol(vptr)[0])
        # The table's offset to top, two entries before the slot the vptr points
        # at, says how far this pointer lies from the start of the whole object.
        object_at = vptr_at + signed_word(vptr - 2 * PTR)
    size = gdb.lookup_type(dynamic).strip_typedefs().sizeof
    before = read(object_at, size)
    gdb.execute("stepi", to_string=True)
    target = pc()
    source, line = source_of(site)
    call = {
        "source": source, "line": line, "object": dynamic, "object_at": object_at,
        "vptr_at": vptr_at, "vptr": vptr, "table": table, "table_at": vptr - into,
        "slot_at": slot_at(vptr, target), "reached": function_name(symbol(target)[0]),
        "this": this_on_entry(), "steps": follow(target),
    }
    stop_at(sites[site])
    call.update(size=size, before=before.hex(), after=read(object_at, size).hex())
    calls.append(call)

status = gdb.convenience_variable("_exitcode")
output = None
if not WINDOWS:
    with open(OUT, encoding="utf-8", errors="replace") as written:
        output = written.read()
program = os.path.abspath(gdb.current_progspace().filename)
root = os.path.dirname(HERE)
records = {
    "program": os.path.relpath(program, root) if program.startswith(root + os.sep) else program,
    "abi": "microsoft" if MICROSOFT else "itanium", "windows": WINDOWS, "pointer": PTR,
    "line8": line8, "exit": None if status is None else int(status), "output": output,
    "calls": calls, "environment": environment,
}
with open(RECORDS, "w", encoding="utf-8") as out:
    json.dump(records, out, indent=1)
    out.write("\n")
