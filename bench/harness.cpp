// Measures the library's keyboard handler in the built .COM programs against
// the hand-written reference (reference.S), one keyboard interrupt at a time,
// in a 16-bit real-mode unicorn. The program's main routine is not run: the
// library's state is set in emulated memory through the ELF symbols, then
// IRQ 1 is raised by pushing FLAGS, CS and IP onto a stack of a segment other
// than the program's and starting at the handler's entry. A run ends at the
// return address (after iret) or at the previous handler (after the chain).
//
// Figures are of two kinds. Targets (the ratios to the reference, the sizes)
// are goals: a miss is reported and marked. Outcome checks (what each
// interrupt left behind) must hold: a failure gives exit status 2.
//
// usage: harness DOSDIR REF.elf REF.bin OUT.md SUMMARY
// SUMMARY gets one line per target and check: kind|what|verdict|detail.
#include <elf.h>
#include <unicorn/unicorn.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Memory layout of the emulated PC.
constexpr uint16_t PROG_SEG = 0x1000;   // the program, loaded at 100h
constexpr uint16_t REF_OFF = 0x8000;    // the reference, in the same segment
constexpr uint16_t STACK_SEG = 0x3000;  // the interrupted program's stack
constexpr uint32_t STACK_TOP = 0x5A5AFFF0;  // garbage in the high word of ESP
constexpr uint16_t RET_SEG = 0x7000, RET_OFF = 0x0000;   // interrupted code: hlt
constexpr uint16_t OLD_SEG = 0xF000, OLD_OFF = 0xE987;   // previous handler
constexpr uint16_t FLAGS_IN = 0x0643;  // CF ZF IF DF and bit 1, as interrupted
constexpr uint32_t lin(uint16_t seg, uint16_t off) { return (uint32_t)seg * 16 + off; }
constexpr uint32_t RET_LIN = lin(RET_SEG, RET_OFF), OLD_LIN = lin(OLD_SEG, OLD_OFF);

[[noreturn]] void die(const std::string& msg)
{
    fprintf(stderr, "bench: %s\n", msg.c_str());
    exit(1);
}

std::vector<uint8_t> slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        die("cannot read " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Symbols by name; text_syms (if given) gets the code symbols by address.
std::map<std::string, uint32_t> elf_symbols(const std::string& path,
                                             std::map<uint32_t, std::string>* text_syms = nullptr)
{
    const std::vector<uint8_t> b = slurp(path);
    if (b.size() < sizeof(Elf32_Ehdr) || memcmp(b.data(), ELFMAG, SELFMAG) != 0 || b[EI_CLASS] != ELFCLASS32)
        die(path + ": not a 32-bit ELF file");
    Elf32_Ehdr eh;
    memcpy(&eh, b.data(), sizeof eh);
    std::vector<Elf32_Shdr> sh(eh.e_shnum);
    for (unsigned i = 0; i < eh.e_shnum; ++i)
        memcpy(&sh[i], b.data() + eh.e_shoff + i * eh.e_shentsize, sizeof(Elf32_Shdr));
    std::map<std::string, uint32_t> syms;
    for (const Elf32_Shdr& s : sh) {
        if (s.sh_type != SHT_SYMTAB)
            continue;
        const char* str = (const char*)b.data() + sh[s.sh_link].sh_offset;
        for (uint32_t off = 0; off + sizeof(Elf32_Sym) <= s.sh_size; off += sizeof(Elf32_Sym)) {
            Elf32_Sym sym;
            memcpy(&sym, b.data() + s.sh_offset + off, sizeof sym);
            if (!sym.st_name)
                continue;
            syms[str + sym.st_name] = sym.st_value;
            if (text_syms && sym.st_shndx < sh.size() && (sh[sym.st_shndx].sh_flags & SHF_EXECINSTR))
                (*text_syms)[sym.st_value] = str + sym.st_name;
        }
    }
    return syms;
}

// Addresses (offsets in the program's segment) of one handler and its state.
struct Handler {
    uint16_t entry, key_down, key_latch, callback_enabled, user_callback;
    uint16_t old_kbd_vector, chain_to_bios, hard_abort, e0_pending;  // e0_pending 0: none
    uint16_t kb_head = 0, kb_qcode = 0;  // the event queue's handler (0: not measured)
};

struct Program {
    std::string name;
    std::vector<uint8_t> com;
    std::map<std::string, uint32_t> syms;
    std::map<uint32_t, std::string> code_syms;
    bool extended;
    uint16_t sym(const std::string& n) const
    {
        auto it = syms.find(n);
        if (it == syms.end())  // a file's own (static) variable in C++
            it = syms.find("_ZL" + std::to_string(n.size()) + n);
        if (it == syms.end())
            die(name + ": no symbol " + n);
        return (uint16_t)it->second;
    }
    Handler library() const
    {
        return {sym("kb_isr_entry"), sym("key_down"), sym("key_latch"), sym("callback_enabled"),
                sym("user_callback"), sym("old_kbd_vector"), sym("chain_to_bios"), sym("hard_abort"),
                (uint16_t)(extended ? sym("e0_pending") : 0)};
    }
    // The handler with the event queue (kb_isr_events), which a program that
    // reads events has hooked in place of kb_isr; with the keyboard commands
    // too (kb_isr_commands) in a program that has them.
    uint16_t events_entry() const
    {
        const auto it = syms.find("kb_isr_commands_entry");
        return it != syms.end() ? (uint16_t)it->second : sym("kb_isr_events_entry");
    }
    Handler events() const
    {
        Handler h = library();
        h.entry = events_entry();
        h.kb_head = sym("kb_head");
        h.kb_qcode = sym("kb_qcode");
        return h;
    }
};

struct Reference {
    std::vector<uint8_t> bin;  // linked at REF_OFF
    std::map<std::string, uint32_t> syms;
    Handler handler(bool extended) const
    {
        auto s = [&](const char* n) {
            auto it = syms.find(n);
            if (it == syms.end())
                die(std::string("reference: no symbol ") + n);
            return (uint16_t)it->second;
        };
        return {s(extended ? "ref_ext" : "ref_basic"), s("r_key_down"), s("r_key_latch"),
                s("r_callback_enabled"), s("r_user_callback"), s("r_old_kbd_vector"),
                s("r_chain_to_bios"), s("r_hard_abort"), (uint16_t)(extended ? s("r_e0_pending") : 0)};
    }
};

// One measured interrupt.
struct Path {
    std::string name, program;
    uint8_t code;
    bool chain;
    std::string callback;  // FAR_FUNCTION entry of the program, or empty
    bool e0_before;        // e0_pending set beforehand (extended variant)
    std::vector<uint8_t> held;  // key_down entries set to 1 beforehand
    bool events = false;        // through the event queue's handler (kb_isr_events)
};

struct Result {
    unsigned instructions = 0;
    unsigned stack = 0;      // bytes of the interrupted stack below the processor's frame
    std::string ports;       // every port access, in order
    std::string problems;    // what differs from the expected outcome
    std::map<std::string, unsigned> by_routine;  // instructions per code symbol
};

// The outcome check of a path measured both ways: "ok", or what went wrong
// on either side.
static std::string check_of(const Result& ours, const Result& theirs)
{
    std::string check;
    if (!ours.problems.empty())
        check += "ours: " + ours.problems;
    if (!theirs.problems.empty())
        check += (check.empty() ? "" : " / ") + std::string("ref: ") + theirs.problems;
    return check.empty() ? "ok" : check;
}

struct Run {
    uc_engine* uc;
    unsigned count = 0;
    uint32_t min_sp = 0xFFFF;
    bool ss_shadow = false;  // the previous instruction loaded SS
    bool stopped = false;
    uint32_t stop_at = 0;
    uint8_t code;
    std::string ports;
    std::map<uint16_t, unsigned> at;  // executions per offset in the program's segment
};

uint32_t reg(uc_engine* uc, int r)
{
    uint32_t v = 0;
    uc_reg_read(uc, r, &v);
    return v;
}

void set_reg(uc_engine* uc, int r, uint32_t v) { uc_reg_write(uc, r, &v); }

// mov SS,r/m or pop SS, after any prefixes.
bool loads_ss(uc_engine* uc, uint64_t addr)
{
    uint8_t b[8];
    if (uc_mem_read(uc, addr, b, sizeof b) != UC_ERR_OK)
        return false;
    unsigned i = 0;
    while (i < 6 && strchr("\x66\x67\x26\x2e\x36\x3e\x64\x65\xf0\xf2\xf3", b[i]) && b[i])
        ++i;
    return b[i] == 0x17 || (b[i] == 0x8E && ((b[i + 1] >> 3) & 7) == 2);
}

bool in_program(uc_engine* uc) { return (uint16_t)reg(uc, UC_X86_REG_CS) == PROG_SEG; }

void on_code(uc_engine* uc, uint64_t addr, uint32_t, void* user)
{
    Run& run = *(Run*)user;
    // A load of SS holds interrupts off until the next instruction has run
    // (which loads SP): no interrupt ever sees the state between the two,
    // so it is not sampled.
    const uint16_t ss = (uint16_t)reg(uc, UC_X86_REG_SS);
    const uint16_t sp = (uint16_t)reg(uc, UC_X86_REG_ESP);
    if (!run.ss_shadow && ss == STACK_SEG && sp < run.min_sp)
        run.min_sp = sp;
    run.ss_shadow = loads_ss(uc, addr);
    if (addr == RET_LIN || addr == OLD_LIN || run.count > 100000) {
        run.stopped = true;
        run.stop_at = (uint32_t)addr;
        uc_emu_stop(uc);
        return;
    }
    ++run.count;
    if (in_program(uc))
        ++run.at[(uint16_t)(addr - lin(PROG_SEG, 0))];
}

uint32_t on_in(uc_engine*, uint32_t port, int, void* user)
{
    Run& run = *(Run*)user;
    char buf[32];
    snprintf(buf, sizeof buf, "in %Xh; ", port);
    run.ports += buf;
    if (port == 0x60)
        return run.code;
    if (port == 0x61)
        return 0x30;
    if (port == 0x64)
        return 0x1C;  // nothing pending, the input buffer free
    return 0xFF;
}

void on_out(uc_engine*, uint32_t port, int, uint32_t value, void* user)
{
    char buf[32];
    snprintf(buf, sizeof buf, "out %Xh,%02Xh; ", port, value & 0xFF);
    ((Run*)user)->ports += buf;
}

void poke(uc_engine* uc, uint32_t a, const void* p, size_t n)
{
    if (uc_mem_write(uc, a, p, n) != UC_ERR_OK)
        die("memory write failed");
}
void poke8(uc_engine* uc, uint32_t a, uint8_t v) { poke(uc, a, &v, 1); }
void poke16(uc_engine* uc, uint32_t a, uint16_t v) { poke(uc, a, &v, 2); }
uint8_t peek8(uc_engine* uc, uint32_t a)
{
    uint8_t v = 0;
    uc_mem_read(uc, a, &v, 1);
    return v;
}
uint16_t peek16(uc_engine* uc, uint32_t a)
{
    uint16_t v = 0;
    uc_mem_read(uc, a, &v, 2);
    return v;
}
uint32_t peek32(uc_engine* uc, uint32_t a)
{
    uint32_t v = 0;
    uc_mem_read(uc, a, &v, 4);
    return v;
}

const int GPRS[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                    UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
const char* const GPR_NAMES[] = {"EAX", "EBX", "ECX", "EDX", "ESI", "EDI", "EBP"};
const uint32_t GPR_VALUES[] = {0xA1A2A3A4, 0xB1B2B3B4, 0xC1C2C3C4, 0xD1D2D3D4,
                               0x51525354, 0xD5D6D7D8, 0xE1E2E3E4};
const int SEGS[] = {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS};
const char* const SEG_NAMES[] = {"DS", "ES", "FS", "GS"};
const uint16_t SEG_VALUES[] = {0x4000, 0x5000, 0x6000, 0x6800};

// The processor's frame on the interrupted stack (the return address and
// the flags), then the registers as the processor leaves them on entering
// an interrupt (IF and TF cleared), CS at the program's segment: the
// interrupted SP for the checks after the run.
uint16_t enter_interrupt(uc_engine* uc)
{
    const uint16_t sp = (uint16_t)STACK_TOP - 6;
    poke16(uc, lin(STACK_SEG, sp), RET_OFF);
    poke16(uc, lin(STACK_SEG, sp + 2), RET_SEG);
    poke16(uc, lin(STACK_SEG, sp + 4), FLAGS_IN);
    for (int i = 0; i < 7; ++i)
        set_reg(uc, GPRS[i], GPR_VALUES[i]);
    for (int i = 0; i < 4; ++i)
        set_reg(uc, SEGS[i], SEG_VALUES[i]);
    set_reg(uc, UC_X86_REG_SS, STACK_SEG);
    set_reg(uc, UC_X86_REG_ESP, (STACK_TOP & 0xFFFF0000) | sp);
    set_reg(uc, UC_X86_REG_EFLAGS, FLAGS_IN & ~0x0300);
    set_reg(uc, UC_X86_REG_CS, PROG_SEG);
    return sp;
}

// Runs one interrupt through handler h of program p (the reference, when
// given, is loaded beside it and shares its callback).
Result measure(const Program& p, const Reference& ref, const Handler& h, const Path& path)
{
    Run run;
    run.code = path.code;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &run.uc) != UC_ERR_OK)
        die("uc_open failed");
    uc_engine* uc = run.uc;
    uc_mem_map(uc, 0, 1 << 20, UC_PROT_ALL);
    const uint32_t base = lin(PROG_SEG, 0);
    poke(uc, base + 0x100, p.com.data(), p.com.size());
    poke(uc, base + REF_OFF, ref.bin.data(), ref.bin.size());
    poke8(uc, RET_LIN, 0xF4);  // hlt
    poke8(uc, OLD_LIN, 0xCF);  // iret
    // The handler is hooked; the previous one is the BIOS's.
    poke16(uc, 9 * 4, h.entry);
    poke16(uc, 9 * 4 + 2, PROG_SEG);
    poke16(uc, base + h.old_kbd_vector, OLD_OFF);
    poke16(uc, base + h.old_kbd_vector + 2, OLD_SEG);
    poke16(uc, base + h.chain_to_bios, path.chain ? 1 : 0);
    if (!path.callback.empty()) {
        poke16(uc, base + h.callback_enabled, 1);
        poke16(uc, base + h.user_callback, p.sym(path.callback));
        poke16(uc, base + h.user_callback + 2, PROG_SEG);
        // scancode's callback takes the byte from kb_byte, which the library
        // stores before the callback; the reference keeps no kb_byte, so the
        // program's holds the byte already (ours stores it again).
        poke8(uc, base + p.sym("kb_byte"), path.code);
    }
    if (path.e0_before)
        poke16(uc, base + h.e0_pending, 1);
    for (uint8_t k : path.held)
        poke8(uc, base + h.key_down + k, 1);

    const uint16_t sp = enter_interrupt(uc);

    uc_hook hc, hi, ho;
    uc_hook_add(uc, &hc, UC_HOOK_CODE, (void*)on_code, &run, 1, 0);
    uc_hook_add(uc, &hi, UC_HOOK_INSN, (void*)on_in, &run, 1, 0, UC_X86_INS_IN);
    uc_hook_add(uc, &ho, UC_HOOK_INSN, (void*)on_out, &run, 1, 0, UC_X86_INS_OUT);
    // begin is the offset in CS; the end address is never reached.
    const uc_err err = uc_emu_start(uc, h.entry, 0xFFFFF, 0, 0);

    Result r;
    r.instructions = run.count;
    r.stack = run.min_sp <= sp ? sp - run.min_sp : 0;
    r.ports = run.ports;
    std::string& bad = r.problems;
    auto fail = [&](const std::string& s) { bad += (bad.empty() ? "" : "; ") + s; };
    if (err != UC_ERR_OK)
        fail(std::string("emulation error: ") + uc_strerror(err));
    if (!run.stopped || run.count > 100000)
        fail("did not finish");

    // Where it ended, the stack and registers there.
    const bool chained = run.stop_at == OLD_LIN;
    if (path.chain != chained)
        fail(chained ? "chained" : "did not chain");
    for (int i = 0; i < 7; ++i)
        if (reg(uc, GPRS[i]) != GPR_VALUES[i])
            fail(std::string(GPR_NAMES[i]) + " changed");
    for (int i = 0; i < 4; ++i)
        if ((uint16_t)reg(uc, SEGS[i]) != SEG_VALUES[i])
            fail(std::string(SEG_NAMES[i]) + " changed");
    if ((uint16_t)reg(uc, UC_X86_REG_SS) != STACK_SEG)
        fail("SS changed");
    const uint32_t esp = reg(uc, UC_X86_REG_ESP), fl = reg(uc, UC_X86_REG_EFLAGS);
    if (chained) {
        if (esp != ((STACK_TOP & 0xFFFF0000) | sp) || peek16(uc, lin(STACK_SEG, sp)) != RET_OFF ||
            peek16(uc, lin(STACK_SEG, sp + 2)) != RET_SEG || peek16(uc, lin(STACK_SEG, sp + 4)) != FLAGS_IN)
            fail("frame at the previous handler differs");
        if (fl & 0x200)
            fail("interrupts enabled at the previous handler");
    } else {
        if (esp != STACK_TOP)
            fail("ESP differs after iret");
        if ((fl & 0xFFF) != FLAGS_IN)
            fail("FLAGS differ after iret");
    }

    // Ports: one read of 60h (scancode's callback takes kb_byte), acknowledge
    // and EOI.
    std::string want = "in 60h; ";
    if (!path.chain || !path.held.empty())
        want += "in 61h; out 61h,B0h; out 61h,30h; out 20h,20h; ";
    if (h.kb_head) {
        // The event handler may read other ports between (the clock's): the
        // keyboard's and the 8259's accesses must still come as above.
        std::string kbd;
        for (size_t i = 0; i < r.ports.size();) {
            const size_t e = r.ports.find("; ", i) + 2;
            const std::string one = r.ports.substr(i, e - i);
            if (one.find(" 60h") != std::string::npos || one.find(" 61h") != std::string::npos ||
                one.find("out 20h,20h") != std::string::npos)
                kbd += one;
            i = e;
        }
        if (kbd != want)
            fail("ports: " + r.ports);
    } else if (r.ports != want) {
        fail("ports: " + r.ports);
    }
    // The event handler queued the byte.
    if (h.kb_head && (peek8(uc, base + h.kb_head) != 1 || peek8(uc, base + h.kb_qcode) != path.code))
        fail("event queue");

    // The tables, flags and vector against the recording rules.
    std::vector<uint8_t> down(128, 0), latch(128, 0);
    for (uint8_t k : path.held)
        down[k] = 1;
    const uint8_t c = path.code;
    bool e0 = path.e0_before;
    if (p.extended && c == 0xE0) {
        e0 = true;
    } else {
        const uint8_t bit = (p.extended && e0) ? 0x80 : 0x01;
        e0 = false;
        if (c & 0x80)
            down[c & 0x7F] &= ~bit;
        else
            down[c] |= bit, latch[c] |= bit;
    }
    for (int i = 0; i < 128; ++i)
        if (peek8(uc, base + h.key_down + i) != down[i] || peek8(uc, base + h.key_latch + i) != latch[i]) {
            fail("tables differ at " + std::to_string(i));
            break;
        }
    if (p.extended && peek16(uc, base + h.e0_pending) != (e0 ? 1 : 0))
        fail("e0_pending");
    const bool abort = !path.held.empty();
    if (peek16(uc, base + h.hard_abort) != (abort ? 1 : 0))
        fail("hard_abort");
    if (peek32(uc, base + h.old_kbd_vector) != (abort ? 0 : ((uint32_t)OLD_SEG << 16 | OLD_OFF)))
        fail("old_kbd_vector");
    const uint32_t vec9 = peek32(uc, 9 * 4);
    if (vec9 != (abort ? ((uint32_t)OLD_SEG << 16 | OLD_OFF) : ((uint32_t)PROG_SEG << 16 | h.entry)))
        fail("vector 9");

    // The callback did its work once.
    if (path.callback == "count_isr_call_far" && peek32(uc, base + p.sym("isr_calls")) != 1)
        fail("isr_calls");
    if (path.callback == "record_scan_byte_far" &&
        (peek16(uc, base + p.sym("ring_head")) != 1 || peek8(uc, base + p.sym("scan_ring")) != c))
        fail("scan ring");

    for (const auto& [off, n] : run.at) {
        auto it = p.code_syms.upper_bound(off);
        r.by_routine[it == p.code_syms.begin() ? "?" : std::prev(it)->second] += n;
    }
    uc_close(uc);
    return r;
}

// One interrupt through the event handler (kb_isr_events) of a program
// that has it, in exclusive mode, after `setup` (symbol, byte) pokes: the
// instructions and stack, and the checks that hold on every path (registers,
// stack and flags as interrupted, one read of 60h, the acknowledge and end of
// interrupt last, the ports `want` in between).
std::string fmt(const char* f, ...);

struct EventPath {
    std::string name, program;
    uint8_t code;
    std::vector<std::pair<std::string, uint8_t>> setup;
    std::string want;  // the port accesses between the read of 60h and the acknowledge
};

Result measure_events(const Program& p, const EventPath& path)
{
    Run run;
    run.code = path.code;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &run.uc) != UC_ERR_OK)
        die("uc_open failed");
    uc_engine* uc = run.uc;
    uc_mem_map(uc, 0, 1 << 20, UC_PROT_ALL);
    const uint32_t base = lin(PROG_SEG, 0);
    poke(uc, base + 0x100, p.com.data(), p.com.size());
    poke8(uc, RET_LIN, 0xF4);
    poke8(uc, OLD_LIN, 0xCF);
    const uint16_t entry = p.events_entry();
    poke16(uc, 9 * 4, entry);
    poke16(uc, 9 * 4 + 2, PROG_SEG);
    poke16(uc, base + p.sym("old_kbd_vector"), OLD_OFF);
    poke16(uc, base + p.sym("old_kbd_vector") + 2, OLD_SEG);
    for (const auto& [name, v] : path.setup) {
        const size_t plus = name.find('+');
        const uint16_t off = plus == std::string::npos ? p.sym(name)
                                                       : (uint16_t)(p.sym(name.substr(0, plus)) +
                                                                    std::stoi(name.substr(plus + 1), nullptr, 16));
        poke8(uc, base + off, v);
    }
    const uint16_t sp = enter_interrupt(uc);
    uc_hook hc, hi, ho;
    uc_hook_add(uc, &hc, UC_HOOK_CODE, (void*)on_code, &run, 1, 0);
    uc_hook_add(uc, &hi, UC_HOOK_INSN, (void*)on_in, &run, 1, 0, UC_X86_INS_IN);
    uc_hook_add(uc, &ho, UC_HOOK_INSN, (void*)on_out, &run, 1, 0, UC_X86_INS_OUT);
    const uc_err err = uc_emu_start(uc, entry, 0xFFFFF, 0, 0);
    Result r;
    r.instructions = run.count;
    r.stack = run.min_sp <= sp ? sp - run.min_sp : 0;
    r.ports = run.ports;
    auto fail = [&](const std::string& s) { r.problems += (r.problems.empty() ? "" : "; ") + s; };
    if (err != UC_ERR_OK)
        fail(std::string("emulation error: ") + uc_strerror(err));
    if (!run.stopped || run.count > 100000 || run.stop_at != RET_LIN)
        fail("did not return to the interrupted program");
    for (int i = 0; i < 7; ++i)
        if (reg(uc, GPRS[i]) != GPR_VALUES[i])
            fail(std::string(GPR_NAMES[i]) + " changed");
    for (int i = 0; i < 4; ++i)
        if ((uint16_t)reg(uc, SEGS[i]) != SEG_VALUES[i])
            fail(std::string(SEG_NAMES[i]) + " changed");
    if (reg(uc, UC_X86_REG_ESP) != STACK_TOP || (reg(uc, UC_X86_REG_EFLAGS) & 0xFFF) != FLAGS_IN)
        fail("stack or flags differ after iret");
    const std::string want = "in 60h; " + path.want + "in 61h; out 61h,B0h; out 61h,30h; out 20h,20h; ";
    {
        // The wait for a quiet controller: its reads of 64h shown once with
        // their count; the clock's reads of the moment (PIT, 8259 request
        // register) left out, as above.
        std::string shown;
        for (size_t i = 0; i < r.ports.size();) {
            const size_t e = r.ports.find("; ", i) + 2;
            const std::string one = r.ports.substr(i, e - i);
            if (one.find(" 43h") == std::string::npos && one.find(" 40h") == std::string::npos &&
                one != "out 20h,0Ah; " && one != "in 20h; ")
                shown += one;
            i = e;
        }
        const std::string poll = "in 64h; ";
        size_t at = shown.find(poll), n = 0;
        while (at != std::string::npos && shown.compare(at + n * poll.size(), poll.size(), poll) == 0)
            ++n;
        if (n > 1)
            shown.replace(at, n * poll.size(), fmt("in 64h x %zu; ", n));
        if (shown != want)
            fail("ports: " + shown);
    }
    for (const auto& [off, n] : run.at) {
        auto it = p.code_syms.upper_bound(off);
        r.by_routine[it == p.code_syms.begin() ? "?" : std::prev(it)->second] += n;
    }
    uc_close(uc);
    return r;
}

// One timer interrupt (IRQ 0) through the timer's handler (timer_isr) of a
// program with one callback at 1000 Hz (TICKTEST's fast), or through the
// reference's ref_timer: the callback due or not, the BIOS's tick due or not.
// The BIOS's handler is a stub of 5 instructions (count a byte, end of
// interrupt, iret) at F000:FEA5. Counted: instructions from the entry to the
// return address, and those run with interrupts off.
constexpr uint16_t BIOS8_SEG = 0xF000, BIOS8_OFF = 0xFEA5;
constexpr uint32_t BIOS8_COUNT = lin(0xF000, 0xFF00);

struct TimerPath {
    std::string name;
    bool callback_due, bios_due;
};

struct TimerRun {
    unsigned count = 0, irq_off = 0;
    bool stopped = false;
    std::string ports;
};

void on_timer_code(uc_engine* uc, uint64_t addr, uint32_t, void* user)
{
    TimerRun& run = *(TimerRun*)user;
    if (addr == RET_LIN || run.count > 100000) {
        run.stopped = true;
        uc_emu_stop(uc);
        return;
    }
    ++run.count;
    if (!(reg(uc, UC_X86_REG_EFLAGS) & 0x200))
        ++run.irq_off;
}

void on_timer_out(uc_engine*, uint32_t port, int, uint32_t value, void* user)
{
    ((TimerRun*)user)->ports += fmt("out %Xh,%02Xh; ", port, value & 0xFF);
}

// The timer's slot as the DOS target lays it out (i386: 8-byte members
// aligned to 4).
#pragma pack(push, 4)
struct DosTimerSlot {
    int64_t acc;
    uint64_t den;
    uint32_t num;
    uint64_t inc;
    uint32_t fn, calls, missed;
    uint8_t pending, busy;
};
#pragma pack(pop)

Result measure_timer(const Program& p, const Reference& ref, bool reference, const TimerPath& path)
{
    TimerRun run;
    uc_engine* uc;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK)
        die("uc_open failed");
    uc_mem_map(uc, 0, 1 << 20, UC_PROT_ALL);
    const uint32_t base = lin(PROG_SEG, 0);
    poke(uc, base + 0x100, p.com.data(), p.com.size());
    poke(uc, base + REF_OFF, ref.bin.data(), ref.bin.size());
    poke8(uc, RET_LIN, 0xF4);
    const uint8_t stub[] = {0x2E, 0xFE, 0x06, 0x00, 0xFF, 0x50, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF};
    poke(uc, lin(BIOS8_SEG, BIOS8_OFF), stub, sizeof stub);
    const uint32_t bios8 = (uint32_t)BIOS8_SEG << 16 | BIOS8_OFF;
    const uint32_t fast = (uint32_t)PROG_SEG << 16 | p.sym("fast_far");
    // 1000 Hz at divisor 1193: 500 / 596591 calls per clock, 596500 per tick.
    const uint32_t divisor = 1193, num = 500, den = 596591, inc = num * divisor;
    const uint32_t acc = path.callback_due ? den - inc + 100 : 0;
    // An edge with a multiple of 65536 clocks in the tick just ended, or not.
    const uint64_t edge = path.bios_due ? 0x20100 : 0x12345;
    auto ref_sym = [&](const char* n) {
        auto it = ref.syms.find(n);
        if (it == ref.syms.end())
            die(std::string("reference: no symbol ") + n);
        return (uint16_t)it->second;
    };
    uint16_t entry;
    if (reference) {
        entry = ref_sym("ref_timer");
        auto put32 = [&](const char* n, uint32_t v) { poke(uc, base + ref_sym(n), &v, 4); };
        put32("rt_divisor", divisor);
        put32("rt_clocks", (uint32_t)edge - divisor);
        poke16(uc, base + ref_sym("rt_bios_tick"), (uint16_t)((edge - divisor) >> 16));
        put32("rt_inc", inc);
        put32("rt_acc", acc);
        put32("rt_den", den);
        put32("rt_old_timer", bios8);
        put32("rt_callback", fast);
    } else {
        entry = p.sym("timer_isr_entry");
        DosTimerSlot slot{};
        slot.acc = acc;
        slot.den = den;
        slot.num = num;
        slot.inc = inc;
        slot.fn = fast;
        poke(uc, base + p.sym("slots"), &slot, sizeof slot);
        poke16(uc, base + p.sym("slots_top"), 1);
        poke(uc, base + p.sym("wanted"), &divisor, 4);
        poke(uc, base + p.sym("clock_fast_period"), &divisor, 4);
        poke(uc, base + p.sym("clock_fast_next"), &edge, 8);
        poke(uc, base + p.sym("old_int8"), &bios8, 4);
    }
    poke16(uc, 8 * 4, entry);
    poke16(uc, 8 * 4 + 2, PROG_SEG);
    enter_interrupt(uc);
    uc_hook hc, ho;
    uc_hook_add(uc, &hc, UC_HOOK_CODE, (void*)on_timer_code, &run, 1, 0);
    uc_hook_add(uc, &ho, UC_HOOK_INSN, (void*)on_timer_out, &run, 1, 0, UC_X86_INS_OUT);
    const uc_err err = uc_emu_start(uc, entry, 0xFFFFF, 0, 0);
    Result r;
    r.instructions = run.count;
    r.stack = run.irq_off;  // interrupts-off instructions, in the stack's field
    auto fail = [&](const std::string& f) { r.problems += (r.problems.empty() ? "" : "; ") + f; };
    if (err != UC_ERR_OK)
        fail(std::string("emulation error: ") + uc_strerror(err));
    if (!run.stopped || run.count > 100000)
        fail("did not return to the interrupted program");
    for (int i = 0; i < 7; ++i)
        if (reg(uc, GPRS[i]) != GPR_VALUES[i])
            fail(std::string(GPR_NAMES[i]) + " changed");
    for (int i = 0; i < 4; ++i)
        if ((uint16_t)reg(uc, SEGS[i]) != SEG_VALUES[i])
            fail(std::string(SEG_NAMES[i]) + " changed");
    if (reg(uc, UC_X86_REG_ESP) != STACK_TOP || (reg(uc, UC_X86_REG_EFLAGS) & 0xFFF) != FLAGS_IN)
        fail("stack or flags differ after iret");
    // One end of interrupt: the BIOS's (its stub counted once) or ours.
    const unsigned bios_calls = peek8(uc, BIOS8_COUNT);
    if (bios_calls != (path.bios_due ? 1u : 0u))
        fail(fmt("BIOS handler called %u times", bios_calls));
    if (run.ports != "out 20h,20h; ")
        fail("ports: " + run.ports);
    const uint32_t calls = peek32(uc, base + p.sym("fast_calls"));
    if (calls != (path.callback_due ? 1u : 0u))
        fail(fmt("callback called %u times", calls));
    if (!reference) {
        uint64_t next = 0;
        uc_mem_read(uc, base + p.sym("clock_fast_next"), &next, 8);
        if (next != edge + divisor)
            fail("the clock's next edge");
        if (peek8(uc, base + p.sym("isr_eoi_sent")) || peek8(uc, base + p.sym("due")))
            fail("left running or due");
    }
    uc_close(uc);
    return r;
}

// Input sections of the library's objects in a linker map: code, data, bss.
struct Sizes {
    unsigned code = 0, data = 0, bss = 0;
};

Sizes map_sizes(const std::string& path)
{
    std::ifstream f(path);
    if (!f)
        die("cannot read " + path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);)
        lines.push_back(l);
    Sizes s;
    bool in_map = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.rfind("Linker script and memory map", 0) == 0)
            in_map = true;
        if (!in_map || l.size() < 2 || l[0] != ' ' || l[1] != '.')
            continue;
        std::istringstream in(l);
        std::string name, addr, size, file;
        in >> name >> addr >> size >> file;
        if (addr.empty() && i + 1 < lines.size()) {
            std::istringstream next(lines[i + 1]);
            next >> addr >> size >> file;
        }
        const bool lib = ((file.find("libkbisr.a(") != std::string::npos ||
                           file.find("libkbisrx.a(") != std::string::npos) &&
                          file.find("(kbisr.cpp.o)") != std::string::npos) ||
                         file.find("libdos.a(isr.cpp.o)") != std::string::npos;
        if (!lib)
            continue;
        const unsigned n = (unsigned)strtoul(size.c_str(), nullptr, 16);
        if (name.rfind(".text", 0) == 0)
            s.code += n;
        else if (name.rfind(".data", 0) == 0 || name.rfind(".rodata", 0) == 0)
            s.data += n;
        else if (name.rfind(".bss", 0) == 0)
            s.bss += n;
    }
    return s;
}

// Every section of an archive's members (what a program using every
// operation links), from `size -A`.
Sizes archive_sizes(const std::string& path)
{
    FILE* f = popen(("size -A " + path).c_str(), "r");
    if (!f)
        die("cannot run size");
    Sizes s;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        char name[256];
        unsigned long n, addr;
        if (sscanf(line, "%255s %lu %lu", name, &n, &addr) != 3)
            continue;
        const std::string nm = name;
        if (nm.rfind(".text", 0) == 0)
            s.code += n;
        else if (nm.rfind(".data", 0) == 0 || nm.rfind(".rodata", 0) == 0)
            s.data += n;
        else if (nm.rfind(".bss", 0) == 0)
            s.bss += n;
    }
    pclose(f);
    return s;
}

std::string fmt(const char* f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
        die("usage: harness DOSDIR REF.elf REF.bin OUT.md SUMMARY");
    const std::string dos = argv[1];
    Reference ref{slurp(argv[3]), elf_symbols(argv[2])};

    const char* const names[] = {"ENTERKEY", "BIOSECHO", "PIXMOVE", "PIXSEG", "PIXCOUNT", "SCANCODE"};
    std::map<std::string, Program> progs;
    // EVTEST for the event handler's paths alone (not in the size tables).
    const char* const loaded[] = {"ENTERKEY", "BIOSECHO", "PIXMOVE", "PIXSEG", "PIXCOUNT", "SCANCODE", "EVTEST"};
    for (const char* n : loaded) {
        Program p{n, slurp(dos + "/" + n + ".COM"), {}, {}, false};
        p.syms = elf_symbols(dos + "/" + n + ".elf", &p.code_syms);
        p.extended = p.syms.count("e0_pending") != 0;
        if (p.sym("__bss_end") > REF_OFF - 16)
            die(p.name + " reaches the reference's place at " + std::to_string(REF_OFF));
        progs[n] = p;
    }

    const std::vector<uint8_t> chord = {0x1D, 0x38};
    const std::vector<Path> paths = {
        {"make 1Eh, exclusive", "PIXMOVE", 0x1E, false, "", false, {}},
        {"break 9Eh, exclusive", "PIXMOVE", 0x9E, false, "", false, {}},
        {"E0h, exclusive", "PIXMOVE", 0xE0, false, "", false, {}},
        {"make 1Eh, exclusive, extended", "ENTERKEY", 0x1E, false, "", false, {}},
        {"E0h prefix, extended", "ENTERKEY", 0xE0, false, "", false, {}},
        {"1Ch after E0h, extended", "ENTERKEY", 0x1C, false, "", true, {}},
        {"make 1Eh, callback count_isr_call", "PIXCOUNT", 0x1E, false, "count_isr_call_far", false, {}},
        {"make 1Eh, callback record_scan_byte", "SCANCODE", 0x1E, false, "record_scan_byte_far", false, {}},
        {"make 1Eh, chaining (to the far jump)", "BIOSECHO", 0x1E, true, "", false, {}},
        {"9Ch after E0h, chaining, extended", "ENTERKEY", 0x9C, true, "", true, {}},
        {"hard abort: 53h, CTRL+ALT held", "PIXMOVE", 0x53, false, "", false, chord},
        // The event queue's handler (EVTEST reads events), against the same
        // reference, which queues nothing.
        {"events: make 1Eh, exclusive", "EVTEST", 0x1E, false, "", false, {}, true},
        {"events: break 9Eh, exclusive", "EVTEST", 0x9E, false, "", false, {}, true},
        {"events: E0h, exclusive", "EVTEST", 0xE0, false, "", false, {}, true},
        {"events: SHIFT 2Ah, exclusive", "EVTEST", 0x2A, false, "", false, {}, true},
    };

    std::string md, where;
    unsigned paths_over = 0, checks_failed = 0, n_event_paths = 0;
    md += "## Keyboard interrupt, one byte per path\n\n";
    md += "Instructions: executed from the handler's entry to the interrupted program's return "
          "address (after iret), or to the previous handler's first instruction (chaining). "
          "Stack: bytes of the interrupted program's stack used below the processor's 6-byte frame. "
          "Target: each ratio at most 1.5 (a ratio over it is marked **>1.5**). "
          "Outcome check (column check): registers, frame, ports, tables, flags, vector 9 and the "
          "callback's effect after the interrupt, for ours and for the reference; anything but ok "
          "fails the run.\n\n";
    md += "| path | program | ours instr | ref instr | ratio | ours stack | ref stack | ratio | check |\n";
    md += "|---|---|---:|---:|---:|---:|---:|---:|---|\n";
    for (const Path& path : paths) {
        const Program& p = progs.at(path.program);
        const Result ours = measure(p, ref, path.events ? p.events() : p.library(), path);
        const Result theirs = measure(p, ref, ref.handler(p.extended), path);
        const double ri = (double)ours.instructions / theirs.instructions;
        const double rs = theirs.stack ? (double)ours.stack / theirs.stack : 0;
        const std::string check = check_of(ours, theirs);
        checks_failed += !ours.problems.empty() + !theirs.problems.empty();
        where += "| " + path.name + " |";
        for (const auto& [name, n] : ours.by_routine)
            where += fmt(" %s %u", name.c_str(), n);
        where += " |\n";
        const bool met = ri <= 1.5 && rs <= 1.5;
        paths_over += !met;
        md += fmt("| %s | %s | %u | %u | %.2f%s | %u | %u | %.2f%s | %s |\n", path.name.c_str(),
                  path.program.c_str(), ours.instructions, theirs.instructions, ri, ri <= 1.5 ? "" : " **>1.5**",
                  ours.stack, theirs.stack, rs, rs <= 1.5 ? "" : " **>1.5**", check.c_str());
    }

    md += "\nWhere our instructions go (executions per routine):\n\n| path | routines |\n|---|---|\n" + where;

    // The event handler, with and without the keyboard commands: EVTEST
    // has the queue, LIGHTS the queue and the lights. The commands' state as
    // each path finds it: CAPS LOCK's release with its light command (EDh,
    // the lock on, nothing else held), then the keyboard's two answers.
    {
        std::vector<std::string> event_progs;
        for (const char* n : {"EVTEST", "LIGHTS"}) {
            Program q{n, slurp(dos + "/" + n + ".COM"), {}, {}, false};
            q.syms = elf_symbols(dos + "/" + n + ".elf", &q.code_syms);
            if (q.sym("__bss_end") > REF_OFF - 16)
                die(q.name + " reaches the reference's place at " + std::to_string(REF_OFF));
            progs[n] = q;
        }
        // The quiet wait's 1000 reads of 64h, and the one before the write.
        const std::string poll = fmt("in 64h x %u; ", 1001u);
        const std::vector<EventPath> epaths = {
            {"make 1Eh", "EVTEST", 0x1E, {}, ""},
            {"make 1Eh", "LIGHTS", 0x1E, {}, ""},
            {"break 9Eh", "EVTEST", 0x9E, {{"key_down+1E", 1}}, ""},
            {"break 9Eh", "LIGHTS", 0x9E, {{"key_down+1E", 1}}, ""},
            {"E0h", "EVTEST", 0xE0, {}, ""},
            {"E0h", "LIGHTS", 0xE0, {}, ""},
            {"SHIFT make 2Ah", "EVTEST", 0x2A, {}, ""},
            {"SHIFT make 2Ah", "LIGHTS", 0x2A, {}, ""},
            {"CAPS LOCK make 3Ah (toggles)", "EVTEST", 0x3A, {}, ""},
            {"CAPS LOCK make 3Ah (toggles)", "LIGHTS", 0x3A, {{"kb_leds_sent", 0}}, ""},
            {"CAPS LOCK break BAh", "EVTEST", 0xBA, {{"key_down+3A", 1}, {"kb_keys", 0x44}}, ""},
            {"CAPS LOCK break BAh with its light command (EDh)", "LIGHTS", 0xBA,
             {{"key_down+3A", 1}, {"kb_keys", 0x44}, {"kb_cmd_active", 1}, {"kb_leds_sent", 0}},
             poll + "out 60h,EDh; "},
            {"FAh, the command's answer: the mask sent", "LIGHTS", 0xFA,
             {{"kb_keys", 0x40}, {"kb_cmd_active", 1}, {"kb_leds_sent", 4}, {"kb_cmd_state", 1},
              {"kb_cmd_byte", 0xED}, {"kb_cmd_param", 4}},
             "in 64h; out 60h,04h; "},
            {"FAh, the mask's answer", "LIGHTS", 0xFA,
             {{"kb_keys", 0x40}, {"kb_cmd_active", 1}, {"kb_leds_sent", 4}, {"kb_cmd_state", 2},
              {"kb_cmd_byte", 0xED}, {"kb_cmd_param", 4}},
             ""},
        };
        md += "\n## The event handler, one byte per path, exclusive mode\n\n"
              "EVTEST has the event queue (kb_isr_events); LIGHTS has it with the keyboard commands "
              "(kblights.cpp: the lights and the rate), whose screen the handler tests on every byte. "
              "The light command waits for a quiet controller first (1000 reads of port 64h, about "
              "0.5-1 ms: DOSBox hands a queued byte over 0.3 ms after a read).\n\n";
        md += "| path | program | instr | stack | check |\n|---|---|---:|---:|---|\n";
        std::string ewhere;
        for (const EventPath& ep : epaths) {
            const Result r = measure_events(progs.at(ep.program), ep);
            checks_failed += !r.problems.empty();
            md += fmt("| %s | %s | %u | %u | %s |\n", ep.name.c_str(), ep.program.c_str(), r.instructions, r.stack,
                      r.problems.empty() ? "ok" : r.problems.c_str());
            ewhere += "| " + ep.name + ", " + ep.program + " |";
            for (const auto& [name, n] : r.by_routine)
                ewhere += fmt(" %s %u", name.c_str(), n);
            ewhere += " |\n";
        }
        md += "\nWhere the event handler's instructions go:\n\n| path | routines |\n|---|---|\n" + ewhere;
        n_event_paths = (unsigned)epaths.size();
    }
    // The timer's interrupt, TICKTEST's 1000 Hz callback.
    unsigned timer_over = 0, n_timer_paths = 0;
    {
        Program q{"TICKTEST", slurp(dos + "/TICKTEST.COM"), {}, {}, false};
        q.syms = elf_symbols(dos + "/TICKTEST.elf", &q.code_syms);
        if (q.sym("__bss_end") > REF_OFF - 16)
            die(q.name + " reaches the reference's place at " + std::to_string(REF_OFF));
        const std::vector<TimerPath> tpaths = {
            {"callback due, BIOS tick not due", true, false},
            {"callback due, BIOS tick due", true, true},
            {"nothing due", false, false},
        };
        md += "\n## Timer interrupt, one tick per path (1000 Hz, divisor 1193, one callback)\n\n"
              "TICKTEST's callback (`fast`: a 32-bit count) at 1000 Hz, through the timer's handler and "
              "through the hand-written `ref_timer` (bench/reference.S). The BIOS's handler is a stub of "
              "5 instructions (it counts its calls, sends the end of interrupt, iret), counted in both. "
              "Instructions from the entry to the interrupted program's return address; *irq off*: those "
              "run with interrupts disabled (the rest run with them enabled: the callback and what "
              "surrounds it). Target: each ratio at most 1.5. Outcome check: registers, stack and flags "
              "as interrupted, one end of interrupt (ours or the BIOS's), the BIOS's handler called when "
              "due, the callback when due, the clock's next edge.\n\n";
        md += "| path | ours instr | ref instr | ratio | ours irq off | ref irq off | ratio | check |\n";
        md += "|---|---:|---:|---:|---:|---:|---:|---|\n";
        for (const TimerPath& tp : tpaths) {
            const Result ours = measure_timer(q, ref, false, tp);
            const Result theirs = measure_timer(q, ref, true, tp);
            const double ri = (double)ours.instructions / theirs.instructions;
            const double ro = theirs.stack ? (double)ours.stack / theirs.stack : 0;
            const std::string check = check_of(ours, theirs);
            checks_failed += !ours.problems.empty() + !theirs.problems.empty();
            timer_over += !(ri <= 1.5 && ro <= 1.5);
            md += fmt("| %s | %u | %u | %.2f%s | %u | %u | %.2f%s | %s |\n", tp.name.c_str(), ours.instructions,
                      theirs.instructions, ri, ri <= 1.5 ? "" : " **>1.5**", ours.stack, theirs.stack, ro,
                      ro <= 1.5 ? "" : " **>1.5**", check.c_str());
        }
        n_timer_paths = (unsigned)tpaths.size();
    }
    md += "\n## Library size per program (linked sections of kbisr.cpp.o and isr.cpp.o)\n\n"
          "Targets: library code at most 512 bytes, every program at most 4096 bytes.\n\n";
    md += "| program | variant | code | data | bss | .COM bytes | code <= 512 | .COM <= 4096 |\n";
    md += "|---|---|---:|---:|---:|---:|---|---|\n";
    unsigned code_over = 0;
    std::string com_over;
    for (const char* n : names) {
        const Program& p = progs.at(n);
        const Sizes s = map_sizes(dos + "/" + n + ".map");
        const bool c = s.code <= 512, m = p.com.size() <= 4096;
        code_over += !c;
        if (!m)
            com_over += (com_over.empty() ? "" : ", ") + std::string(n);
        md += fmt("| %s | %s | %u | %u | %u | %zu | %s | %s |\n", n, p.extended ? "extended" : "basic", s.code,
                  s.data, s.bss, p.com.size(), c ? "yes" : "**no**", m ? "yes" : "**no**");
    }
    md += "\nWhole archives (every operation linked):\n\n| archive | code | data | bss |\n|---|---:|---:|---:|\n";
    for (const char* a : {"libkbisr.a", "libkbisrx.a"}) {
        const Sizes s = archive_sizes(dos + "/" + a);
        md += fmt("| %s | %u | %u | %u |\n", a, s.code, s.data, s.bss);
    }

    // Verdicts, for bench.sh's summary.
    const unsigned n_paths = (unsigned)paths.size(), n_progs = sizeof names / sizeof *names;
    std::string summary;
    auto verdict = [&](const char* kind, const std::string& what, bool good, const std::string& detail) {
        summary += fmt("%s|%s|%s|%s\n", kind, what.c_str(),
                       good ? (kind[0] == 't' ? "met" : "ok") : (kind[0] == 't' ? "missed" : "FAILED"),
                       detail.c_str());
    };
    verdict("target", "every path at most 1.5 x the reference (instructions and stack)", paths_over == 0,
            fmt("%u of %u paths over", paths_over, n_paths));
    verdict("target", "library code at most 512 bytes in every program", code_over == 0,
            fmt("%u of %u programs over", code_over, n_progs));
    verdict("target", "every program at most 4096 bytes", com_over.empty(),
            com_over.empty() ? std::string("none over") : com_over + " over");
    verdict("target", "every timer path at most 1.5 x the reference (instructions, interrupts off)",
            timer_over == 0, fmt("%u of %u paths over", timer_over, n_timer_paths));
    verdict("check", "each path's outcome, ours and the reference's", checks_failed == 0,
            fmt("%u of %u failed", checks_failed, 2 * n_paths + n_event_paths + 2 * n_timer_paths));

    fputs(md.c_str(), stdout);
    std::ofstream out(argv[4]);
    out << "# Performance\n\n"
           "Measured by `./bench.sh`: the built `.COM` programs run one keyboard interrupt at a time in a "
           "16-bit real-mode emulator (unicorn), against the hand-written handler `bench/reference.S`. "
           "The interrupted program runs on a stack of its own segment (SS differs from DS) with "
           "garbage in the high word of ESP.\n\n"
           "The reference saves all registers of the interrupted program on the interrupted stack "
           "(the general registers in full 32-bit width with pushal, and DS, which it loads); around "
           "the callback also ES, and it runs the callback as the library does "
           "(DS = ES = SS = the program's segment, a stack of its own, direction flag clear). "
           "Otherwise it does the same work in the same order: interrupts on, one read of 60h, the "
           "variant's table update, callback test, hard-abort test, chain by a far jump, or "
           "acknowledge, end of interrupt and iret.\n\n"
        << md;
    std::ofstream(argv[5]) << summary;
    return checks_failed == 0 ? 0 : 2;
}
