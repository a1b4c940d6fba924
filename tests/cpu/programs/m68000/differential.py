#!/usr/bin/env python3
"""Writes the 68000 differential program: 400 seeded random sequences of
user-mode instructions, each followed by a store of D0-D7, A0-A6 and the SR
into a results area, which the program writes to standard output (write,
trap #0 with D0 = 4) before it exits (D0 = 1). Also writes the classes used
and their counts, one "class count" a line.

A0-A3 are bases into a scratch area that the sequences keep even and near;
D7 is reset to a small even index before each indexed operand; A4 and A5
take the address-register results. Left out: absolute short addresses
(qemu-user cannot map the low 32 KiB), ASR, LSR and ASL of memory (qemu
swaps the first two and leaves ASL's V clear), BCD of non-decimal bytes (qemu adjusts them otherwise), privileged
instructions, anything that traps, and A7 (its start differs between the
two).
"""
import random
import sys
from collections import Counter

SEQUENCES = 400
rng = random.Random(68000)
classes = Counter()
lines = []


def emit(text):
    lines.append("        " + text)


def imm(size):
    if size == "b":
        return rng.randrange(256)
    if size == "w":
        return rng.randrange(65536)
    return rng.randrange(1 << 32)


def base():
    return "%%a%d" % rng.randrange(4)


def disp(even=True):
    d = rng.randrange(-64, 64)
    return d * 2 if even else d


def index_prefix():
    emit("moveq #%d,%%d7" % (rng.randrange(-8, 9) * 2))


def mem(size, alterable=True, allow_step=True):
    """A memory operand; returns its text, having emitted any set-up."""
    kinds = ["ind", "dis", "idx", "abs"]
    if allow_step and size != "b":
        kinds += ["inc", "dec"]
    if not alterable:
        kinds += ["pcd", "pci"]
    k = rng.choice(kinds)
    classes["mode " + k] += 1
    if k == "ind":
        return "(%s)" % base()
    if k == "inc":
        return "(%s)+" % base()
    if k == "dec":
        return "-(%s)" % base()
    if k == "dis":
        return "%d(%s)" % (disp(size != "b"), base())
    if k == "idx":
        index_prefix()
        return "%d(%s,%%d7.w)" % (rng.randrange(-32, 32) * 2, base())
    if k == "abs":
        return "(scratch+0x8000+%d).l" % (disp(size != "b") * 4)
    if k == "pcd":
        return "%s+%d(%%pc)" % (local_table(), rng.randrange(0, 16) * 2)
    return pc_indexed()


tables = [0]


def local_table():
    """A small table of words placed just before its use, jumped over."""
    tables[0] += 1
    t = "t%d" % tables[0]
    emit("bra.s %s_end" % t)
    lines.append("%s:" % t)
    for _ in range(20):
        emit(".word %d" % rng.randrange(65536))
    lines.append("%s_end:" % t)
    return t


def pc_indexed():
    """A d8(PC,Xn) operand into a local table."""
    t = local_table()
    index_prefix()
    return "%s+20(%%pc,%%d7.w)" % t


def bcd():
    return "%d%d" % (rng.randrange(10), rng.randrange(10))


def dreg():
    return "%%d%d" % rng.randrange(8)


def source(size, allow_address=False):
    r = rng.random()
    if r < 0.35:
        classes["mode dn"] += 1
        return dreg()
    if r < 0.45 and allow_address and size != "b":
        classes["mode an"] += 1
        return "%%a%d" % rng.randrange(7)
    if r < 0.6:
        classes["mode imm"] += 1
        return "#%d" % imm(size)
    return mem(size, alterable=False)


def data_alterable(size):
    if rng.random() < 0.4:
        classes["mode dn"] += 1
        return dreg()
    return mem(size)


SIZES = ["b", "w", "l"]


def instruction():
    kind = rng.choice([
        "alu_to_reg", "alu_to_mem", "eor", "imm", "quick", "addr", "x_reg", "x_mem", "cmpm", "single", "tst",
        "ext", "swap", "exg", "shift_imm", "shift_reg", "shift_mem", "bit_dyn", "bit_imm", "bcd_reg", "bcd_mem",
        "nbcd", "move", "movea", "moveq", "movem", "movep", "mul", "div", "bcc", "dbcc", "scc", "lea", "pea",
        "link",
    ])
    classes[kind] += 1
    s = rng.choice(SIZES)
    if kind == "alu_to_reg":
        op = rng.choice(["add", "sub", "and", "or", "cmp"])
        src = source(s, allow_address=op in ("add", "sub", "cmp"))
        emit("%s.%s %s,%s" % (op, s, src, dreg()))
    elif kind == "alu_to_mem":
        op = rng.choice(["add", "sub", "and", "or"])
        emit("%s.%s %s,%s" % (op, s, dreg(), mem(s)))
    elif kind == "eor":
        emit("eor.%s %s,%s" % (s, dreg(), data_alterable(s)))
    elif kind == "imm":
        op = rng.choice(["addi", "subi", "andi", "ori", "eori", "cmpi"])
        emit("%s.%s #%d,%s" % (op, s, imm(s), data_alterable(s)))
    elif kind == "quick":
        op = rng.choice(["addq", "subq"])
        emit("%s.%s #%d,%s" % (op, s, rng.randrange(1, 9), data_alterable(s)))
    elif kind == "addr":
        op = rng.choice(["adda", "suba", "cmpa"])
        s = rng.choice("wl")
        emit("%s.%s %s,%%a%d" % (op, s, source(s, allow_address=True), rng.choice([4, 5])))
    elif kind == "x_reg":
        emit("%s.%s %s,%s" % (rng.choice(["addx", "subx"]), s, dreg(), dreg()))
    elif kind == "x_mem":
        s = rng.choice("wl")
        emit("%s.%s -(%s),-(%s)" % (rng.choice(["addx", "subx"]), s, base(), base()))
    elif kind == "cmpm":
        s = rng.choice("wl")
        emit("cmpm.%s (%s)+,(%s)+" % (s, base(), base()))
    elif kind == "single":
        emit("%s.%s %s" % (rng.choice(["neg", "negx", "not", "clr"]), s, data_alterable(s)))
    elif kind == "tst":
        emit("tst.%s %s" % (s, data_alterable(s)))
    elif kind == "ext":
        emit("ext.%s %s" % (rng.choice("wl"), dreg()))
    elif kind == "swap":
        emit("swap %s" % dreg())
    elif kind == "exg":
        emit(rng.choice(["exg %s,%s" % (dreg(), dreg()), "exg %s,%%a4" % dreg(), "exg %a4,%a5"]))
    elif kind == "shift_imm":
        op = rng.choice(["asl", "asr", "lsl", "lsr", "rol", "ror", "roxl", "roxr"])
        emit("%s.%s #%d,%s" % (op, s, rng.randrange(1, 9), dreg()))
    elif kind == "shift_reg":
        op = rng.choice(["asl", "asr", "lsl", "lsr", "rol", "ror", "roxl", "roxr"])
        emit("%s.%s %s,%s" % (op, s, dreg(), dreg()))
    elif kind == "shift_mem":
        # Not ASR, LSR and ASL: qemu-m68k's memory forms give ASR a zero and
        # LSR the sign in the top bit, and leave V clear after ASL, where the
        # chip (and the single-step vectors) do the opposite and set V.
        op = rng.choice(["lsl", "rol", "ror", "roxl", "roxr"])
        emit("%s.w %s" % (op, mem("w")))
    elif kind == "bit_dyn":
        op = rng.choice(["btst", "bchg", "bclr", "bset"])
        emit("%s %s,%s" % (op, dreg(), data_alterable("b")))
    elif kind == "bit_imm":
        op = rng.choice(["btst", "bchg", "bclr", "bset"])
        emit("%s #%d,%s" % (op, rng.randrange(32), data_alterable("b")))
    elif kind == "bcd_reg":
        # Decimal operands: qemu's adjustment of other bytes is not the chip's.
        x, y = dreg(), dreg()
        emit("move.b #0x%s,%s" % (bcd(), x))
        emit("move.b #0x%s,%s" % (bcd(), y))
        emit("%s %s,%s" % (rng.choice(["abcd", "sbcd"]), x, y))
        emit("andi.b #0xf5,%ccr")  # N and V are undefined
    elif kind == "bcd_mem":
        a, b = base(), base()
        emit("move.b #0x%s,-1(%s)" % (bcd(), a))
        emit("move.b #0x%s,-1(%s)" % (bcd(), b))
        emit("%s -(%s),-(%s)" % (rng.choice(["abcd", "sbcd"]), a, b))
        emit("andi.b #0xf5,%ccr")
        emit("addq.l #1,%s" % a)
        emit("addq.l #1,%s" % b)
    elif kind == "nbcd":
        target = rng.choice([dreg(), "(%s)" % base(), "%d(%s)" % (disp(False), base())])
        emit("move.b #0x%s,%s" % (bcd(), target))
        emit("nbcd %s" % target)
        emit("andi.b #0xf5,%ccr")
    elif kind == "move":
        emit("move.%s %s,%s" % (s, source(s, allow_address=s != "b"), data_alterable(s)))
    elif kind == "movea":
        s = rng.choice("wl")
        emit("movea.%s %s,%%a%d" % (s, source(s, allow_address=True), rng.choice([4, 5])))
    elif kind == "moveq":
        emit("moveq #%d,%s" % (rng.randrange(-128, 128), dreg()))
    elif kind == "movem":
        s = rng.choice("wl")
        if rng.random() < 0.5:
            emit("movem.%s %%d0-%%d%d/%%a4,%s" % (s, rng.randrange(1, 7), rng.choice(["(%s)" % base(), "-(%s)" % base()])))
        else:
            emit("movem.%s %s,%%d1-%%d%d" % (s, rng.choice(["(%s)+" % base(), "%d(%s)" % (disp(), base()),
                                                           "%s(%%pc)" % local_table()]), rng.randrange(2, 8)))
    elif kind == "movep":
        s = rng.choice("wl")
        if rng.random() < 0.5:
            emit("movep.%s %s,%d(%s)" % (s, dreg(), disp(False), base()))
        else:
            emit("movep.%s %d(%s),%s" % (s, disp(False), base(), dreg()))
    elif kind == "mul":
        emit("%s.w %s,%s" % (rng.choice(["mulu", "muls"]), source("w"), dreg()))
    elif kind == "div":
        d = dreg()
        if rng.random() < 0.5:
            emit("ori.w #1,%s" % d)
            src = d
        else:
            src = "#%d" % rng.randrange(1, 65536)
        emit("%s.w %s,%s" % (rng.choice(["divu", "divs"]), src, dreg()))
        emit("andi.b #0xf3,%ccr")  # N and Z are undefined after an overflow
    elif kind == "bcc":
        cc = rng.choice(["hi", "ls", "cc", "cs", "ne", "eq", "vc", "vs", "pl", "mi", "ge", "lt", "gt", "le", "ra"])
        emit("b%s.%s 1f" % (cc, rng.choice("sw")))
        emit("addq.l #1,%s" % dreg())
        lines.append("1:")
    elif kind == "dbcc":
        cc = rng.choice(["t", "f", "hi", "ls", "cc", "cs", "ne", "eq", "pl", "mi", "ge", "lt"])
        emit("moveq #%d,%%d6" % rng.randrange(0, 4))
        lines.append("1:")
        emit("addq.w #3,%d5")
        emit("db%s %%d6,1b" % cc)
    elif kind == "scc":
        cc = rng.choice(["t", "f", "hi", "ls", "cc", "cs", "ne", "eq", "vc", "vs", "pl", "mi", "ge", "lt", "gt", "le"])
        emit("s%s %s" % (cc, data_alterable("b")))
    elif kind == "lea":
        ea = rng.choice(["(%s)" % base(), "%d(%s)" % (disp(), base()), "(scratch).l"])
        if rng.random() < 0.3:
            if rng.random() < 0.5:
                ea = pc_indexed()
            else:
                index_prefix()
                ea = "%d(%s,%%d7.l)" % (rng.randrange(-32, 32) * 2, base())
        emit("lea %s,%%a%d" % (ea, rng.choice([4, 5])))
    elif kind == "pea":
        emit("pea %d(%s)" % (disp(), base()))
        emit("move.l (%%sp)+,%s" % dreg())
    elif kind == "link":
        emit("link %%a6,#%d" % (-rng.randrange(0, 8) * 4))
        emit("move.l %s,-4(%%a6)" % dreg())
        emit("unlk %a6")


def main():
    out_s, out_classes = sys.argv[1], sys.argv[2]
    lines.append("        .text")
    lines.append("        .globl _start")
    lines.append("_start:")
    for n in range(SEQUENCES):
        for r in range(7):
            emit("move.l #%d,%%d%d" % (rng.randrange(1 << 32), r))
        emit("moveq #0,%d7")
        for r in range(4):
            emit("lea (scratch+0x%x).l,%%a%d" % (0x2000 + 0x3800 * r + rng.randrange(64) * 2, r))
        emit("move.l #%d,%%a4" % rng.randrange(1 << 32))
        emit("move.l #%d,%%a5" % rng.randrange(1 << 32))
        emit("move.l #%d,%%a6" % rng.randrange(1 << 32))
        emit("move.w #%d,%%ccr" % rng.randrange(32))
        for _ in range(rng.randrange(3, 9)):
            instruction()
        emit("movem.l %%d0-%%d7/%%a0-%%a6,(results+%d).l" % (n * 64))
        emit("move.w %%sr,(results+%d).l" % (n * 64 + 60))
    emit("moveq #4,%d0")
    emit("moveq #1,%d1")
    emit("move.l #results,%d2")
    emit("move.l #%d,%%d3" % (SEQUENCES * 64))
    emit("trap #0")
    emit("moveq #1,%d0")
    emit("moveq #0,%d1")
    emit("trap #0")
    lines.append("        .bss")
    lines.append("        .even")
    lines.append("scratch: .skip 0x10000")
    lines.append("results: .skip %d" % (SEQUENCES * 64))
    with open(out_s, "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(out_classes, "w") as f:
        for k in sorted(classes):
            f.write("%s %d\n" % (k, classes[k]))


main()
