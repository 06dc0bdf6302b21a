// The filter, the Windows and Menu keys and the layouts on the real
// interrupt path (KBMORE, basic variant). One letter picks what it does:
//   f  chaining; a callback keeps F1 to F10 from the BIOS (hot keys, counted
//      in the callback) while the program reads DOS console input and prints
//      what it gives, until DOS gives ESC (or 20 s pass);
//   k  chaining; a callback keeps every byte; until a hard abort (or 10 s);
//   w  exclusive, with events: until an ESC make, the Windows and Menu bits
//      kb_mods showed and every event's key name;
//   l NAME  exclusive, with events, the layout of that name (tests/layouts.h):
//      the characters kb_chars gives until an ESC make.
// Report lines: "hot: .." the hot keys' make codes the callback kept, in
// order; "dos: .." the characters DOS console input gave (hex); "end
// esc|abort|timeout"; after an abort "post: XX", the first character DOS gives
// within 3 s, or "post: none"; "mods XXXX"; "events: NAME+ NAME- .."; "layout
// NAME"; "text: .." (hex).
#include "../../kbisr/kbisr.h"
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "../layouts.h"
#include "cmdline.h"

static uint16_t ticks(void) { return peekw(0x40, 0x6C); }

static volatile uint8_t hot[16];
static volatile uint16_t hot_count;
static volatile uint8_t keep_all;

// The filter: F1 to F10, makes and breaks (or every byte), kept from the
// BIOS; each F key's make recorded as a hot key.
FAR_FUNCTION(filter)
{
    const uint8_t b = kb_byte, k = b & 0x7F;
    if (keep_all || (k >= SC_F1 && k <= SC_F10)) {
        kb_keep();
        if (!keep_all && !(b & 0x80) && hot_count < sizeof hot)
            hot[hot_count++] = b;
    }
}

static uint8_t dos_chars[64];
static uint16_t dos_count;

static void print_hex(const char *what, const uint8_t *p, uint16_t n)
{
    printf("%s:", what);
    for (uint16_t i = 0; i < n; ++i)
        printf(" %02X", p[i]);
    printf("\n");
}

static int filter_mode(void)
{
    kb_install(1, FAR_ADDR(filter));
    const uint16_t t0 = ticks();
    bool esc = false;
    while (!esc && !kb_aborted() && (uint16_t)(ticks() - t0) < 364) {
        while (kbhit()) {
            const int c = getch();
            if (dos_count < sizeof dos_chars)
                dos_chars[dos_count++] = (uint8_t)c;
            esc = esc || c == 27;
        }
    }
    kb_remove();
    print_hex("hot", (const uint8_t *)hot, hot_count);
    print_hex("dos", dos_chars, dos_count);
    printf("end %s\n", esc ? "esc" : kb_aborted() ? "abort" : "timeout");
    return 0;
}

static int keep_all_mode(void)
{
    keep_all = 1;
    kb_install(1, FAR_ADDR(filter));
    const uint16_t t0 = ticks();
    while (!kb_aborted() && (uint16_t)(ticks() - t0) < 182) {
        while (kbhit()) {
            const int c = getch();
            if (dos_count < sizeof dos_chars)
                dos_chars[dos_count++] = (uint8_t)c;
        }
    }
    const int16_t aborted = kb_aborted();
    kb_remove();
    print_hex("dos", dos_chars, dos_count);
    printf("end %s\n", aborted ? "abort" : "timeout");
    if (aborted) {
        puts("waiting");
        const uint16_t t1 = ticks();
        while (!kbhit() && (uint16_t)(ticks() - t1) < 55) {
        }
        if (kbhit())
            printf("post: %02X\n", getch());
        else
            puts("post: none");
    }
    return 0;
}

// The layout named by the command line's second word, from the tests' list;
// null when it names none.
static const kb_layout_t *named_layout(void)
{
    const uint8_t len = psp_byte(0x80);
    uint16_t i = 1;
    while (i <= len && psp_byte((uint16_t)(0x80 + i)) == ' ')
        ++i;
    while (i <= len && psp_byte((uint16_t)(0x80 + i)) != ' ')
        ++i;  // the letter
    while (i <= len && psp_byte((uint16_t)(0x80 + i)) == ' ')
        ++i;
    for (const test_layout &tl : test_layouts)
        if (i + 1 <= len && psp_byte((uint16_t)(0x80 + i)) == tl.name[0] &&
            psp_byte((uint16_t)(0x81 + i)) == tl.name[1])
            return tl.layout;
    return 0;
}

static int events_mode(char mode)
{
    if (mode == 'l') {
        const kb_layout_t *l = named_layout();
        if (!l) {
            fputs("KBMORE l: no such layout\n", stderr);
            return 2;
        }
        kb_set_layout(l);
    }
    kb_install(0, 0);
    static char names[512];
    static uint8_t text[256];
    uint16_t nn = 0, nt = 0, mods = 0;
    const uint16_t t0 = ticks();
    bool esc = false;
    while (!esc && !kb_aborted() && (uint16_t)(ticks() - t0) < 364) {
        mods |= kb_mods() & (KB_WIN | KB_LWIN | KB_RWIN | KB_MENU);
        kb_event_t ev;
        while (kb_event(&ev)) {
            if (ev.key == SC_ESC && !(ev.flags & KB_BREAK)) {
                esc = true;
                break;
            }
            for (const char *p = kb_key_name(ev.key); *p && nn < sizeof names - 3; ++p)
                names[nn++] = *p;
            if (nn < sizeof names - 2) {
                names[nn++] = ev.flags & KB_BREAK ? '-' : '+';
                names[nn++] = ' ';
            }
            const uint16_t c = mode == 'w' ? kb_char(&ev) : kb_chars(&ev);
            for (uint16_t v = c; v && nt < sizeof text; v = (uint16_t)(v >> 8))
                if (v & 0xFF)
                    text[nt++] = (uint8_t)v;
        }
    }
    kb_remove();
    names[nn] = 0;
    printf("layout %s\n", kb_layout_name(kb_get_layout()));
    printf("mods %04X\n", mods);
    printf("events: %s\n", names);
    print_hex("text", text, nt);
    printf("end %s\n", esc ? "esc" : kb_aborted() ? "abort" : "timeout");
    return 0;
}

int main()
{
    const char mode = command_letter();
    switch (mode) {
    case 'f': return filter_mode();
    case 'k': return keep_all_mode();
    case 'w': case 'l': return events_mode(mode);
    }
    fputs("usage: KBMORE f|k|w|l NAME\n", stderr);
    return 2;
}
