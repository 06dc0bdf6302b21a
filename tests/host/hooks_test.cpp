// Vector 9's chain on the simulated PC through every order of the library's
// and the program's hooks and their removal: after each step the vector and
// the handlers each keyboard byte passes through, and at the way out the
// vector as it was before the program ran.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "kbisr/kbisr.h"
#include "kbisr/kbcore.h"
#include "platform/sim/sim.h"
#include "tests/host/reset.h"

namespace {

std::string seen;  // the handlers a byte reached, in order
far_ptr prev1, prev2, foreign_prev;

INTERRUPT_HANDLER(prog1)
{
    seen += '1';
    chain_to_handler(prev1);
}
INTERRUPT_HANDLER(prog2)
{
    seen += '2';
    chain_to_handler(prev2);
}
// What a resident program the program started would hook: DOS's set
// vector, no record of the runtime's.
INTERRUPT_HANDLER(foreign)
{
    seen += 'F';
    chain_to_handler(foreign_prev);
}
FAR_FUNCTION(library_callback) { seen += 'L'; }

// Steps: I / E kb_install in chaining / exclusive mode, R kb_remove, 1 / 2
// hook_interrupt(9) with the program's first / second handler, U
// unhook_interrupt(9), F a foreign handler set on top and G gone again, C the
// hard-abort chord
// (CTRL, ALT, DEL, then their releases).
void step(char s)
{
    switch (s) {
    case 'I': kb_install(1, FAR_ADDR(library_callback)); break;
    case 'E': kb_install(0, FAR_ADDR(library_callback)); break;
    case 'R': kb_remove(); break;
    case '1': prev1 = hook_interrupt(9, INTERRUPT_ADDR(prog1)); break;
    case '2': prev2 = hook_interrupt(9, INTERRUPT_ADDR(prog2)); break;
    case 'U': EXPECT_EQ(unhook_interrupt(9), 0); break;
    case 'F':
        foreign_prev = getvect(9);
        setvect(9, INTERRUPT_ADDR(foreign));
        break;
    case 'G': setvect(9, foreign_prev); break;
    case 'C': sim::keys({0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D}); break;
    default: FAIL() << "no step " << s;
    }
}

// The handler in vector 9 for each letter of a chain.
far_ptr entry(char c)
{
    switch (c) {
    case '1': return INTERRUPT_ADDR(prog1);
    case '2': return INTERRUPT_ADDR(prog2);
    case 'F': return INTERRUPT_ADDR(foreign);
    case 'L': return INTERRUPT_ADDR(kb_isr);
    default: return sim::BIOS_KBD;
    }
}

// A byte sent; the handlers it reached, ending in B when the BIOS got it.
std::string reached(uint8_t byte)
{
    seen.clear();
    const size_t bios = sim::m.bios.size();
    sim::key(byte);
    if (sim::m.bios.size() != bios)
        seen += 'B';
    return seen;
}

struct order_case {
    const char *steps;
    // After each step, the chain from vector 9 on: the handlers every byte
    // passes through (B the BIOS); "-" unchecked.
    std::vector<const char *> chain;
};

const order_case orders[] = {
    // The library under the program's handler, taken out from under it.
    {"I1RU", {"LB", "1LB", "1B", "B"}},
    {"I1UR", {"LB", "1LB", "LB", "B"}},
    // The program's handler under the library, taken out from under it.
    {"1IRU", {"1B", "L1B", "1B", "B"}},
    {"1IUR", {"1B", "L1B", "LB", "B"}},
    // Left to the way out, whole or in part.
    {"I1", {"LB", "1LB"}},
    {"1I", {"1B", "L1B"}},
    {"I1R", {"LB", "1LB", "1B"}},
    {"1IU", {"1B", "L1B", "LB"}},
    {"E1", {"L", "1L"}},
    {"E1R", {"L", "1L", "1B"}},
    // Three deep, each taken out from the middle in turn.
    {"1I2UUR", {"1B", "L1B", "2L1B", "L1B", "LB", "B"}},
    {"I12RUU", {"LB", "1LB", "21LB", "21B", "1B", "B"}},
    {"1I2RUU", {"1B", "L1B", "2L1B", "21B", "1B", "B"}},
    // Installed again on top after being taken out from under the program's.
    {"I1RIUR", {"LB", "1LB", "1B", "L1B", "LB", "B"}},
    // A foreign handler on top: the program's hook under it stays in the
    // chain (it is still entered), given back at the way out.
    {"1FU", {"1B", "F1B", "F1B"}},
    // ... and the library's, used again where it is by the next install.
    {"EFRE", {"L", "FL", "-", "FL"}},
    // ... and taken out at the next kb_remove once the foreign one has gone.
    {"EFRGR", {"L", "FL", "-", "-", "B"}},
    // The chord writes vector 9 back itself, over the program's handler when
    // that is above the library's (unchecked until the next call puts it back
    // on top).
    {"I1CRU", {"LB", "1LB", "-", "1B", "B"}},
    {"1ICRU", {"1B", "L1B", "1B", "1B", "B"}},
    {"1ICUR", {"1B", "L1B", "1B", "B", "B"}},
    {"I1CIUR", {"LB", "1LB", "-", "L1B", "LB", "B"}},
    {"I12CRUU", {"LB", "1LB", "21LB", "-", "21B", "1B", "B"}},
};

void PrintTo(const order_case &c, std::ostream *os) { *os << c.steps; }

class Hooks : public ::testing::TestWithParam<order_case> {
protected:
    void SetUp() override { reset_pc_and_library(); }
};

TEST_P(Hooks, EveryVectorAsBeforeAndTheChainWhole)
{
    const order_case &c = GetParam();
    ASSERT_EQ(strlen(c.steps), c.chain.size());
    for (size_t i = 0; c.steps[i]; ++i) {
        step(c.steps[i]);
        const std::string want = c.chain[i];
        const std::string at = std::string("after ") + std::string(c.steps, i + 1);
        if (want == "-")
            continue;
        EXPECT_EQ(sim::vector(9), entry(want[0])) << at;
        EXPECT_EQ(reached(0x1E), want) << at << ", a make";
        EXPECT_EQ(reached(0x9E), want) << at << ", its break";
    }
    way_out();
    EXPECT_EQ(sim::vector(9), sim::BIOS_KBD) << "after the way out";
    EXPECT_EQ(reached(0x1E), "B") << "after the way out";
    EXPECT_EQ(reached(0x9E), "B") << "after the way out";
    EXPECT_EQ(unhook_interrupt(9), -1);
    for (const auto &f : sim::m.faults)
        ADD_FAILURE() << "simulated PC: " << f;
}

INSTANTIATE_TEST_SUITE_P(Orders, Hooks, ::testing::ValuesIn(orders),
                         [](const ::testing::TestParamInfo<order_case> &p) { return std::string(p.param.steps); });

}  // namespace
