"""Finds, in linked Windows x64 binaries, a caller that keeps a value in a
caller-saved register across a direct call whose linked callee writes it.

Compiled with interprocedural register allocation, a caller may keep a value
in rcx, rdx, r8, r9, r10 or r11 across a call when the callee, as its own
compiler saw it, leaves the register alone. Of an inline or template function
the linker keeps one copy, from whichever object it met first; when that copy
writes the register, the caller reads a word it never put there. This reads
the disassembly of each binary (its symbols name the functions), works out
the registers each function may write, itself or through what it calls, and
follows the code after every direct call: a read of one of those registers
before anything writes it is reported with both functions. Only the general
registers are followed, not the vector ones.

    call_clobber_check.py OBJDUMP BINARY...

Exit code 0 when no binary holds such a call, 1 when one does (each is
listed), 2 when a binary cannot be read.
"""

import re
import subprocess
import sys

# The caller-saved general registers of the Windows x64 convention, less rax,
# which carries the result back.
SAVED_BY_CALLER = ("rcx", "rdx", "r8", "r9", "r10", "r11")
ALL_VOLATILE = frozenset(SAVED_BY_CALLER)

_NAMES = {}
for _full, _forms in {
    "rax": ("rax", "eax", "ax", "al", "ah"),
    "rcx": ("rcx", "ecx", "cx", "cl", "ch"),
    "rdx": ("rdx", "edx", "dx", "dl", "dh"),
    "r8": ("r8", "r8d", "r8w", "r8b"),
    "r9": ("r9", "r9d", "r9w", "r9b"),
    "r10": ("r10", "r10d", "r10w", "r10b"),
    "r11": ("r11", "r11d", "r11w", "r11b"),
}.items():
    for _form in _forms:
        _NAMES[_form] = _full

_REGISTER = re.compile(r"%([a-z0-9]+)")
_SYMBOL = re.compile(r"^([0-9a-f]+) <(.+)>:$")
_INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
_TARGET = re.compile(r"^([0-9a-f]+) <")

# Instructions whose last operand is written and not read.
_WRITE_ONLY = re.compile(
    r"^(mov|movabs|movz|movs[bwl]|movsx|movzx|lea|set|pop|bsf|bsr|lzcnt|tzcnt|popcnt|cvt|rdtsc|rdrand|rdseed|"
    r"pextr|pmovmsk|extractps|vmov|vcvt|vpextr|vpmovmsk|vextractps|shlx|shrx|sarx|rorx|andn|bextr|bzhi|blsi|blsr|"
    r"blsmsk|pdep|pext)"
)
# The ones that read no register operand but the address.
_NO_READ = re.compile(r"^(nop|endbr64|int3|ud2|hlt|pause|lfence|mfence|sfence|prefetch)")
_STOP = ("ret", "int3", "ud2", "hlt")
# The C runtime's and the system's functions that never return: they are
# reached through an import, whose code is not in the binary.
_IMPORTS_THAT_NEVER_RETURN = ("abort", "exit", "_exit", "_Exit", "ExitProcess", "ExitThread", "_assert", "_wassert",
                              "longjmp", "_longjmp", "quick_exit", "_endthreadex")
_INTEGER_DIVIDE = re.compile(r"^i?div[bwlq]?$")
_INTEGER_MULTIPLY = re.compile(r"^i?mul[bwlq]?$")


class Instruction:
    __slots__ = ("address", "mnemonic", "operands", "text", "rw")

    def __init__(self, address, text):
        self.address = address
        self.text = text
        parts = text.split(None, 1)
        # Prefixes stay part of the text; the mnemonic is the word after them.
        while parts and parts[0] in ("lock", "rep", "repz", "repnz", "repe", "repne", "notrack", "bnd", "data16",
                                     "rex.W", "rex", "cs", "ds", "ss", "es", "fs", "gs"):
            parts = parts[1].split(None, 1) if len(parts) > 1 else []
        self.mnemonic = parts[0] if parts else ""
        self.operands = parts[1].split("#")[0].strip() if len(parts) > 1 else ""
        self.rw = None


def split_operands(operands):
    """The operands in AT&T order, commas inside parentheses kept."""
    out, depth, current = [], 0, ""
    for c in operands:
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        if c == "," and depth == 0:
            out.append(current.strip())
            current = ""
        else:
            current += c
    if current.strip():
        out.append(current.strip())
    return out


def registers_in(text):
    return {_NAMES[name] for name in _REGISTER.findall(text) if name in _NAMES}


def reads_and_writes(ins):
    """The caller-saved registers (and rax) the instruction reads and writes."""
    if ins.rw is None:
        ins.rw = _reads_and_writes(ins)
    return ins.rw


def _reads_and_writes(ins):
    m = ins.mnemonic
    ops = split_operands(ins.operands)
    reads, writes = set(), set()
    if _NO_READ.match(m):
        return reads, writes
    # Implicit operands.
    if m.startswith(("cqto", "cltd", "cwtd", "cqo", "cdq")):
        return {"rax"}, {"rdx"}
    if m.startswith(("cltq", "cwtl", "cbtw", "cdqe")):
        return {"rax"}, {"rax"}
    if _INTEGER_DIVIDE.match(m) or (_INTEGER_MULTIPLY.match(m) and len(ops) == 1):
        reads |= {"rax", "rdx"} if _INTEGER_DIVIDE.match(m) else {"rax"}
        writes |= {"rax", "rdx"}
    if m.startswith("rdtsc"):
        writes |= {"rax", "rdx"}
    if m.startswith("cpuid"):
        # Of the leaves read here, none takes a second word in ecx.
        reads |= {"rax"}
        writes |= {"rax", "rdx", "rcx"}
    if m.startswith("xgetbv"):
        reads |= {"rcx"}
        writes |= {"rax", "rdx"}
    if ins.text.startswith("rep") and not m.startswith("ret"):
        reads |= {"rcx", "rax"}
        writes |= {"rcx"}
    if m.startswith("cmpxchg"):
        reads.add("rax")
        writes.add("rax")
    if m.startswith("xchg") or m.startswith("xadd"):
        for op in ops:
            regs = registers_in(op)
            reads |= regs
            writes |= regs if op.startswith("%") else set()
        return reads, writes
    if not ops:
        return reads, writes
    # Every register inside an address is read.
    for op in ops:
        if "(" in op:
            reads |= registers_in(op)
    destination = ops[-1]
    sources = ops[:-1]
    for op in sources:
        if op.startswith("%"):
            reads |= registers_in(op)
    if m.startswith(("cmp", "test", "bt", "push", "ucomis", "comis", "vucomis", "vcomis", "vptest", "ptest")) \
            and not m.startswith(("btc", "btr", "bts")):
        if destination.startswith("%"):
            reads |= registers_in(destination)
        return reads, writes
    if destination.startswith("%"):
        regs = registers_in(destination)
        # xor and sub of a register with itself give 0, sbb gives 0 or -1
        # from the carry: none reads the register.
        zero_idiom = len(sources) >= 1 and all(s == destination for s in sources) and \
            m.startswith(("xor", "sub", "sbb", "pxor", "vpxor", "xorp", "vxorp"))
        # or with all ones and and with 0 set the register whatever it held.
        zero_idiom = zero_idiom or (m.startswith("or") and sources == ["$0xffffffffffffffff"]) or \
            (m.startswith("or") and sources == ["$0xffffffff"]) or (m.startswith("and") and sources == ["$0x0"])
        if zero_idiom:
            reads -= regs
        elif not (_WRITE_ONLY.match(m) or len(sources) >= 2):
            reads |= regs
        writes |= regs
    return reads, writes


def disassemble(objdump, binary):
    """Instructions by address, their order, the function each belongs to and
    the function starting at each first address, from objdump's listing of
    the binary; a function is its (first address, name)."""
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-w", binary], check=True,
                             capture_output=True, text=True, errors="replace").stdout
    instructions = {}
    order = []
    owner = {}
    starts = {}
    current = None
    for line in listing.splitlines():
        m = _SYMBOL.match(line)
        if m:
            # A function is its first address and its name: functions of
            # internal linkage in several objects share a name.
            current = (int(m.group(1), 16), m.group(2))
            current = starts.setdefault(current[0], current)
            continue
        m = _INSTRUCTION.match(line)
        if not m or current is None:
            continue
        text = m.group(2).strip()
        if not text or text.startswith("(bad)") or text.startswith("..."):
            continue
        address = int(m.group(1), 16)
        instructions[address] = Instruction(address, text)
        order.append(address)
        owner[address] = current
    return instructions, order, owner, starts


def is_switch(body, index):
    """Whether the indirect jump at body[index] goes through a table of the
    function's own offsets (GCC's switch: an offset loaded, the table's
    address added, a jump to a register)."""
    if not body[index].operands.startswith("*%"):
        return False
    return any(ins.mnemonic.startswith("movslq") and ",4)" in ins.operands for ins in body[max(0, index - 4):index])


def jump_target(ins):
    m = _TARGET.match(ins.operands)
    return int(m.group(1), 16) if m else None


def check(objdump, binary):
    instructions, order, owner, starts = disassemble(objdump, binary)
    following = {}
    for here, after in zip(order, order[1:]):
        if owner[here] == owner[after]:
            following[here] = after

    # Each function's own writes, its direct callees, whether it makes an
    # indirect call, and whether it can return.
    bodies = {}
    for address in order:
        bodies.setdefault(owner[address], []).append(instructions[address])
    own, calls, indirect, returns, tails = {}, {}, set(), set(), {}
    for function, body in bodies.items():
        written, callees, tail = set(), set(), set()
        pushed, popped = set(), set()
        for index, ins in enumerate(body):
            m = ins.mnemonic
            if m.startswith("push") and ins.operands.startswith("%"):
                pushed |= registers_in(ins.operands)
            if m.startswith("pop") and not m.startswith("popcnt") and ins.operands.startswith("%"):
                popped |= registers_in(ins.operands)
            if m.startswith("call"):
                target = jump_target(ins)
                if target is None:
                    indirect.add(function)
                elif target in starts:
                    callees.add(starts[target])
                else:
                    indirect.add(function)
                continue
            if m.startswith("jmp"):
                target = jump_target(ins)
                if target is None and is_switch(body, index):
                    continue
                if target is None:
                    indirect.add(function)
                    returns.add(function)
                elif target in starts and starts[target] != function:
                    tail.add(starts[target])
                    callees.add(starts[target])
                elif target not in owner:
                    indirect.add(function)
                elif owner[target] != function:
                    # A part of the function kept elsewhere (a cold part).
                    callees.add(owner[target])
                    tail.add(owner[target])
                continue
            if m.startswith("ret"):
                returns.add(function)
                continue
            if m.startswith("j") and jump_target(ins) is not None:
                target = jump_target(ins)
                if target in owner and owner[target] != function:
                    callees.add(owner[target])
                    tail.add(owner[target])
                continue
            written |= reads_and_writes(ins)[1]
        # A caller-saved register a function pushes and pops again (as hand
        # written helpers such as the stack probe do) is kept for its callers.
        own[function], calls[function], tails[function] = (written - (pushed & popped)) & ALL_VOLATILE, callees, tail

    clobbers = {function: (ALL_VOLATILE if function in indirect else set(own[function])) for function in bodies}
    changed = True
    while changed:
        changed = False
        for function in bodies:
            before = len(clobbers[function])
            if before == len(ALL_VOLATILE):
                continue
            for callee in calls[function]:
                clobbers[function] = clobbers[function] | clobbers.get(callee, ALL_VOLATILE)
            if len(clobbers[function]) != before:
                changed = True
    changed = True
    while changed:
        changed = False
        for function in bodies:
            if function not in returns and any(t in returns for t in tails[function]):
                returns.add(function)
                changed = True

    findings = []
    for address in order:
        ins = instructions[address]
        if not ins.mnemonic.startswith("call"):
            continue
        target = jump_target(ins)
        if target is None or target not in starts:
            continue
        callee = starts[target]
        # A section's own name (".text", ".text.startup") marks code whose
        # functions have no symbols and cannot be told apart; a section of
        # one function is named after it (".text$name").
        unnamed = callee[1].startswith(".") and "$" not in callee[1]
        if callee not in returns or callee[1] in _IMPORTS_THAT_NEVER_RETURN or unnamed:
            continue
        written_by_callee = clobbers.get(callee, ALL_VOLATILE)
        # Every path from the return address up to the next call, return or
        # unconditional jump out, with the registers written on it so far.
        seen = set()
        work = [(following.get(address), frozenset(), 0)]
        while work:
            at, written, steps = work.pop()
            if at is None or at in seen or steps > 200:
                continue
            seen.add(at)
            step = instructions.get(at)
            if step is None:
                continue
            m = step.mnemonic
            if m.startswith(_STOP) or m.startswith("call") or (m.startswith("jmp") and "*" in step.operands):
                continue
            reads, writes = reads_and_writes(step)
            for reg in (reads - written) & written_by_callee:
                findings.append((address, owner[address], callee, reg, at, step.text))
            written = written | writes
            if m.startswith("j"):
                jumped = jump_target(step)
                # A jump to another function is a call of it with what the
                # caller set up (a tail call); a function's cold part is the
                # function still.
                if jumped is not None and not (jumped in starts and starts[jumped] != owner[address] and
                                               not starts[jumped][1].endswith(".cold")):
                    work.append((jumped, written, steps + 1))
                if m.startswith("jmp"):
                    continue
            work.append((following.get(at), written, steps + 1))
    return findings


def main(argv):
    if len(argv) < 3:
        print("usage: call_clobber_check.py OBJDUMP BINARY...")
        return 2
    objdump, binaries = argv[1], argv[2:]
    found = 0
    for binary in binaries:
        try:
            findings = check(objdump, binary)
        except (OSError, subprocess.CalledProcessError) as error:
            print(f"{binary}: cannot be read: {error}")
            return 2
        seen = set()
        for call, caller, callee, reg, at, text in findings:
            if (call, reg) in seen:
                continue
            seen.add((call, reg))
            found += 1
            print(f"{binary}: {caller[1]} calls {callee[1]} at {call:#x} and then reads %{reg}, which the linked "
                  f"{callee[1]} writes ({at:#x}: {text})")
        print(f"{binary}: {len(seen)} call(s) rely on a register their linked callee writes")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
