// The layouts the tests know, one row each: the host tests
// (tests/host/kbevent_test.cpp) check every key of every row through kb_char,
// KBMORE (tests/dos/kbmore.cpp) chooses a layout by its name from here, and
// test_kbmore.py reads the rows and types them on the real machines.
//
// A row: the layout, its name, a dead key (its make code, typed plain; 0 for
// a layout without), and what each character key types, in UTF-8, by rows of
// keys (the key left of 1 and the top row; Q to the key left of ENTER; A to
// the key under it; the key beside the left SHIFT and Z to the key before the
// right SHIFT) in four planes (plain, SHIFT, AltGr, AltGr with SHIFT); •
// where a key types nothing (a dead key, or no sign).
#ifndef TESTS_LAYOUTS_H
#define TESTS_LAYOUTS_H

#include <stdint.h>
#include "../kbisr/kbisr.h"

struct test_layout {
    const kb_layout_t *layout;
    const char *name;
    uint8_t dead;
    const char *legends[4][4];  // [row of keys][plane]
};

static const struct test_layout test_layouts[] = {
    {&kb_layout_uk, "UK", 0, {
        {"`1234567890-=", "¬!\"£$%^&*()_+", "¦••••••••••••", "¦••••••••••••"},
        {"qwertyuiop[]", "QWERTYUIOP{}", "••••••••••••", "••••••••••••"},
        {"asdfghjkl;'#", "ASDFGHJKL:@~", "••••••••••••", "••••••••••••"},
        {"\\zxcvbnm,./", "|ZXCVBNM<>?", "•••••••••••", "•••••••••••"},
    }},
    {&kb_layout_de, "DE", 0x29, {
        {"•1234567890ß•", "°!\"§$%&/()=?•", "••²³•••{[]}\\•", "••²³•••{[]}\\•"},
        {"qwertzuiopü+", "QWERTZUIOPÜ*", "@••••••••••~", "@••••••••••~"},
        {"asdfghjklöä#", "ASDFGHJKLÖÄ'", "••••••••••••", "••••••••••••"},
        {"<yxcvbnm,.-", ">YXCVBNM;:_", "|••••••µ•••", "|••••••µ•••"},
    }},
    {&kb_layout_fr, "FR", 0x1A, {
        {"²&é\"'(-è_çà)=", "•1234567890°+", "•••#{[|•\\^@]}", "•••#{[|•\\^@]}"},
        {"azertyuiop•$", "AZERTYUIOP•£", "•••••••••••¤", "•••••••••••¤"},
        {"qsdfghjklmù*", "QSDFGHJKLM%µ", "••••••••••••", "••••••••••••"},
        {"<wxcvbn,;:!", ">WXCVBN?./§", "•••••••••••", "•••••••••••"},
    }},
    {&kb_layout_it, "IT", 0, {
        {"\\1234567890'ì", "|!\"£$%&/()=?^", "•••••••••••••", "•••••••••••••"},
        {"qwertyuiopè+", "QWERTYUIOPé*", "••••••••••[]", "••••••••••{}"},
        {"asdfghjklòàù", "ASDFGHJKLç°§", "•••••••••@#•", "•••••••••@#•"},
        {"<zxcvbnm,.-", ">ZXCVBNM;:_", "•••••••••••", "•••••••••••"},
    }},
    {&kb_layout_es, "ES", 0x28, {
        {"º1234567890'¡", "ª!\"·$%&/()=?¿", "\\|@#••¬••••••", "\\|@#••¬••••••"},
        {"qwertyuiop•+", "QWERTYUIOP•*", "••••••••••[]", "••••••••••[]"},
        {"asdfghjklñ•ç", "ASDFGHJKLÑ•Ç", "••••••••••{}", "••••••••••{}"},
        {"<zxcvbnm,.-", ">ZXCVBNM;:_", "•••••••••••", "•••••••••••"},
    }},
};

#endif
