// biosecho: echoes what is typed through DOS console input while the
// keyboard handler watches and passes every key on to the BIOS.
#include "kbisr/kbisr.h"
#include "platform/console.h"

int main()
{
    cputs("Keyboard ISR with BIOS handler enabled example.\r\n");
    cputs("\r\nType something, anything...\r\n");
    cputs("Press CTRL-Z when finished...\r\n");
    cputs("    ...or hard abort with CTRL-ALT-DEL or CTRL-ALT-ESC.\r\n\r\n");
    kb_install(1, 0);

    int c = 0;
    do {
        while (!kb_aborted() && !kbhit()) {
        }
        if (kb_aborted())
            break;
        c = getch();
        putch(c);
        if (c == 13)
            putch(10);
    } while (c != 26);

    putch(13);
    putch(10);
    kb_remove();
    if (kb_aborted())
        puts("Exiting due to a hard abort.");
    else
        puts("EOF character encountered, exiting....");
    return 0;
}
