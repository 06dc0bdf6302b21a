/* FILETEST: <stdio.h>'s files as a C program uses them. The command line
 * names the drive to work on and, after it, the drive to fill up (the same
 * or one that is small), e.g. "D E". Each check prints one line,
 *
 *   NAME: what was found
 *
 * for the end-to-end test to compare; the files it makes are removed again.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "platform/console.h" /* both headers together: one FILE */
#include "platform/hw.h"
#include "tests/dos/cmdline.h"

static char path_buf[4][20];

/* "X:\NAME" on the drive given, in one of four buffers. */
static const char *on(char drive, const char *name)
{
    static int next;
    char *p = path_buf[next++ & 3];
    p[0] = drive;
    p[1] = ':';
    p[2] = '\\';
    strcpy(p + 3, name);
    return p;
}

/* A byte shown: CR as \r, LF as \n, CTRL+Z as \z. */
static void show_byte(int c)
{
    if (c == '\r')
        fputs("\\r", stdout);
    else if (c == '\n')
        fputs("\\n", stdout);
    else if (c == 0x1A)
        fputs("\\z", stdout);
    else
        putc(c, stdout);
}

/* The bytes of a file read in binary. */
static void show_bytes(const char *what, const char *name)
{
    FILE *f = fopen(name, "rb");
    int c;
    printf("%s: ", what);
    if (!f) {
        printf("fopen failed, errno %d\n", errno);
        return;
    }
    while ((c = fgetc(f)) != EOF)
        show_byte(c);
    printf(" feof=%d ferror=%d close=%d\n", feof(f), ferror(f), fclose(f));
}

/* A DOS handle's position (int 21h, 4201h: a move by 0). */
static long handle_position(uint16_t handle)
{
    struct biosregs r;
    r.ax = 0x4201;
    r.bx = handle;
    r.cx = 0;
    r.dx = 0;
    int86(0x21, &r, &r);
    return r.cflag ? -1L : (long)r.dx << 16 | r.ax;
}

/* Text straight to DOS handle 1, past stdout's buffer. */
static void write_handle_1(const char *text)
{
    struct biosregs r;
    r.ax = 0x4000;
    r.bx = 1;
    r.cx = (uint16_t)strlen(text);
    r.dx = (uint16_t)(uintptr_t)text;
    int86(0x21, &r, &r);
}

static void write_file(const char *name, const char *mode, const char *data, size_t n)
{
    FILE *f = fopen(name, mode);
    if (!f) {
        printf("fopen %s %s failed, errno %d\n", name, mode, errno);
        return;
    }
    fwrite(data, 1, n, f);
    fclose(f);
}

static void text_and_binary(char d)
{
    const char *t1 = on(d, "T1.TXT");
    FILE *f = fopen(t1, "w");
    char line[16];
    int n = 0;
    printf("open w: %d\n", f != NULL);
    printf("fputs: %d\n", fputs("line one\nline two\n", f));
    printf("fprintf: %d\n", fprintf(f, "%d %s\n", 42, "x"));
    printf("fputc: %d\n", fputc('e', f));
    printf("fclose: %d\n", fclose(f));
    show_bytes("written", t1);

    /* Text read: CR LF back to LF, fgets keeps the LF, a short buffer splits a line. */
    f = fopen(t1, "r");
    while (fgets(line, sizeof line < 6 ? sizeof line : 6, f))
        printf("fgets %d: [%s]\n", n++, line);
    printf("after fgets: feof=%d ferror=%d\n", feof(f), ferror(f));
    clearerr(f);
    printf("clearerr: feof=%d\n", feof(f));
    fclose(f);

    /* fread in text and binary mode: the counts differ by the CRs. */
    {
        char buf[64];
        f = fopen(t1, "r");
        printf("fread text: %ld\n", (long)fread(buf, 1, sizeof buf, f));
        fclose(f);
        f = fopen(t1, "rb");
        printf("fread binary: %ld\n", (long)fread(buf, 1, sizeof buf, f));
        fclose(f);
        f = fopen(t1, "rb");
        printf("fread records: %ld\n", (long)fread(buf, 4, 16, f)); /* 29 bytes: 7 whole ones */
        fclose(f);
    }

    /* Positions: fseek and ftell in file bytes, rewind. (Each value is
       taken in its own statement: arguments have no order of evaluation.) */
    {
        long at;
        int c, r;
        f = fopen(t1, "r");
        fseek(f, 5, SEEK_SET);
        at = ftell(f);
        printf("seek 5: %ld %c\n", at, fgetc(f));
        fseek(f, -5, SEEK_END);
        at = ftell(f);
        printf("seek end-5: %ld [%s]\n", at, fgets(line, sizeof line, f));
        fseek(f, -3, SEEK_CUR);
        at = ftell(f);
        printf("seek cur-3: %ld %c\n", at, fgetc(f));
        fgets(line, sizeof line, f);
        c = fgetc(f);
        printf("at end: %d %d\n", c, feof(f));
        rewind(f);
        at = ftell(f);
        c = feof(f);
        printf("rewind: %ld %d %c\n", at, c, fgetc(f));
        r = ungetc('Q', f);
        at = ftell(f);
        c = fgetc(f);
        printf("ungetc: %d %ld %c %c\n", r, at, c, fgetc(f));
        errno = 0;
        r = fseek(f, -1, SEEK_SET);
        printf("seek bad: %d errno %d\n", r, errno);
        fclose(f);
    }

    /* fflush(NULL) writes out every stream: the DOS handle under a file
       (platform/common/stream.h's struct stream) moves on from 0 only then,
       and stdout's buffered text comes out before what is written to
       handle 1 straight after. */
    {
        const char *tn = on(d, "TN.TXT");
        long before;
        int r;
        f = fopen(tn, "wb");
        fputs("held", f);
        before = handle_position(f->handle);
        printf("fflush order: A");
        r = fflush(NULL);
        write_handle_1("B\r\n");
        printf("fflush(NULL): %ld %d %ld\n", before, r, handle_position(f->handle));
        fclose(f);
        remove(tn);
    }

    /* Append: at the end, wherever a+ read. */
    f = fopen(t1, "a");
    fputs("three\n", f);
    fclose(f);
    f = fopen(t1, "a+");
    printf("a+ read: %c\n", fgetc(f));
    fseek(f, 0, SEEK_SET);
    fputs("four\n", f);
    fclose(f);
    show_bytes("appended", t1);

    /* r+: a write where the reading stopped (after an fseek, as C asks). */
    {
        const char *t3 = on(d, "T3.BIN");
        write_file(t3, "wb", "0123456789", 10);
        f = fopen(t3, "r+b");
        fgetc(f);
        fgetc(f);
        fseek(f, 0, SEEK_CUR);
        fwrite("ab", 1, 2, f);
        fseek(f, 0, SEEK_CUR);
        printf("r+ then: %c\n", fgetc(f));
        fclose(f);
        show_bytes("r+", t3);
        f = fopen(t3, "w+");
        fputs("new\n", f);
        rewind(f);
        printf("w+: [%s]\n", fgets(line, sizeof line, f));
        fclose(f);
        remove(t3);
    }

    /* Output after input that met the end of the file, no fseek between (C
       allows it): fputs, fprintf and putc write at the end, and the file read
       again from the start holds the old text and the new. "a+" writes at
       the end wherever it read; after output, fflush and input read on. */
    {
        static const char *const modes[] = {"r+", "a+", "w+"};
        const char *tu = on(d, "TU.TXT");
        char buf[32];
        int i, r1, r2, r3;
        for (i = 0; i < 3; ++i) {
            write_file(tu, "wb", "old\r\n", 5);
            f = fopen(tu, modes[i]);
            if (i == 2) { /* "w+" emptied it */
                fputs("old\n", f);
                rewind(f);
            }
            while (fgets(line, sizeof line, f))
                ;
            r1 = fputs("new\n", f);
            r2 = fprintf(f, "%d\n", 7);
            r3 = putc('z', f);
            fseek(f, 0, SEEK_SET);
            n = (int)fread(buf, 1, sizeof buf, f);
            printf("%s after end: %d %d %d, read %d ", modes[i], r1, r2, r3, n);
            for (r1 = 0; r1 < n; ++r1)
                show_byte(buf[r1]);
            printf(" close=%d\n", fclose(f));
            printf("%s after end ", modes[i]);
            show_bytes("file", tu);
        }
        write_file(tu, "wb", "old\r\n", 5);
        f = fopen(tu, "a+");
        r1 = fgetc(f);
        fputs("new\n", f);
        fclose(f);
        printf("a+ part way: %c ", r1);
        show_bytes("file", tu);
        f = fopen(tu, "r+");
        fputs("N", f);
        fflush(f);
        r1 = fgetc(f);
        rewind(f);
        printf("r+ output then input: %c [%s]\n", r1, fgets(line, sizeof line, f));
        fclose(f);
        remove(tu);
    }

    /* CTRL+Z: the end of a text file, a byte in binary; "a" in text drops it. */
    {
        const char *tz = on(d, "TZ.TXT");
        char buf[16];
        write_file(tz, "wb", "abc\x1a" "def", 7);
        f = fopen(tz, "r");
        n = (int)fread(buf, 1, sizeof buf, f);
        printf("ctrl-z text: %d feof=%d\n", n, feof(f));
        fclose(f);
        f = fopen(tz, "rb");
        printf("ctrl-z binary: %ld\n", (long)fread(buf, 1, sizeof buf, f));
        fclose(f);
        /* It stays unread: the position stays before it, every read after
           it gives EOF, after clearerr too; "r+" writes over it. */
        {
            long at[3];
            int c[2];
            write_file(tz, "wb", "ab\x1a" "cd", 5);
            f = fopen(tz, "r");
            fgets(line, sizeof line, f);
            at[0] = ftell(f);
            c[0] = fgetc(f);
            at[1] = ftell(f);
            clearerr(f);
            c[1] = fgetc(f);
            at[2] = ftell(f);
            printf("ctrl-z stays: [%s] %ld %d %ld %d %ld feof=%d\n", line, at[0], c[0], at[1], c[1], at[2], feof(f));
            fclose(f);
            f = fopen(tz, "r+");
            fgets(line, sizeof line, f);
            fputs("X", f);
            fclose(f);
            show_bytes("ctrl-z r+", tz);
        }
        write_file(tz, "wb", "abc\x1a", 4);
        f = fopen(tz, "a");
        fputs("def\n", f);
        fclose(f);
        show_bytes("ctrl-z append", tz);
        write_file(tz, "wb", "abc\x1a", 4);
        f = fopen(tz, "ab");
        fputs("def\n", f);
        fclose(f);
        show_bytes("ctrl-z append binary", tz);
        remove(tz);
    }

    /* A file bigger than the buffer, written and read back line by line. */
    {
        const char *tb = on(d, "TBIG.TXT");
        long sum = 0, lines = 0, size;
        int i;
        f = fopen(tb, "w");
        for (i = 0; i < 300; ++i)
            fprintf(f, "%d\n", i);
        printf("big close: %d\n", fclose(f));
        f = fopen(tb, "r");
        while (fgets(line, sizeof line, f)) {
            sum += atol(line);
            ++lines;
        }
        fseek(f, 0, SEEK_END);
        size = ftell(f);
        fclose(f);
        printf("big: lines=%ld sum=%ld size=%ld\n", lines, sum, size);
        remove(tb);
    }
}

static void names_and_errors(char d)
{
    const char *t1 = on(d, "T1.TXT"), *t2 = on(d, "T2.TXT");
    FILE *f;
    FILE *many[9];
    int i, opened = 0;

    errno = 0;
    f = fopen(on(d, "NOSUCH.TXT"), "r");
    printf("missing: %d errno %d\n", f != NULL, errno);
    errno = 0;
    f = fopen(on(d, "NODIR\\X.TXT"), "w");
    printf("missing dir: %d errno %d\n", f != NULL, errno);
    errno = 0;
    f = fopen(t1, "rw");
    printf("bad mode: %d errno %d\n", f != NULL, errno);
    f = fopen(t1, "r");
    errno = 0;
    i = fputc('x', f);
    printf("write to r: %d ferror=%d errno %d\n", i, ferror(f), errno);
    fclose(f);

    printf("rename: %d\n", rename(t1, t2));
    errno = 0;
    f = fopen(t1, "r");
    printf("renamed away: %d errno %d\n", f != NULL, errno);
    printf("remove: %d\n", remove(t2));
    errno = 0;
    i = remove(t2);
    printf("remove again: %d errno %d\n", i, errno);

    /* Eight files at a time; the ninth is refused. */
    for (i = 0; i < 9; ++i) {
        char name[8] = "M0.TXT";
        name[1] = (char)('0' + i);
        errno = 0;
        many[i] = fopen(on(d, name), "w");
        opened += many[i] != NULL;
    }
    printf("open many: %d errno %d\n", opened, errno);
    for (i = 0; i < 9; ++i) {
        char name[8] = "M0.TXT";
        name[1] = (char)('0' + i);
        if (many[i])
            fclose(many[i]);
        remove(on(d, name));
    }

    /* A read-only file: opened to read, refused to write. */
    {
        const char *tr = on(d, "TRO.TXT");
        struct biosregs r;
        write_file(tr, "w", "ro\n", 3);
        r.ax = 0x4301; /* set the attributes: read-only */
        r.cx = 1;
        r.dx = (uint16_t)(uintptr_t)tr;
        int86(0x21, &r, &r);
        r.ax = 0x4300; /* read back */
        r.dx = (uint16_t)(uintptr_t)tr;
        int86(0x21, &r, &r);
        printf("read-only attribute: %d\n", r.cflag ? -1 : (int)(r.cx & 1));
        errno = 0;
        f = fopen(tr, "w");
        printf("read-only w: %d errno %d\n", f != NULL, errno);
        errno = 0;
        f = fopen(tr, "a");
        printf("read-only a: %d errno %d\n", f != NULL, errno);
        f = fopen(tr, "r");
        printf("read-only r: %d\n", f != NULL);
        if (f)
            fclose(f);
        r.ax = 0x4301;
        r.cx = 0;
        r.dx = (uint16_t)(uintptr_t)tr;
        int86(0x21, &r, &r);
        printf("read-only remove: %d\n", remove(tr));
    }
}

/* The disk filled: fwrite's count falls short, ferror and ENOSPC, fclose EOF. */
static void full_disk(char d)
{
    static char block[4096];
    const char *tf = on(d, "TFULL.BIN");
    FILE *f;
    long total = 0, beyond;
    size_t n = sizeof block;
    int i, err, was_error, puts_r, flush_r, close_r, remove_r;
    /* Nothing of stdout's is written while the disk is full (it may be the
       same disk): written out before, the results printed after. */
    fflush(stdout);
    f = fopen(tf, "wb");
    if (!f) {
        printf("full: fopen failed, errno %d\n", errno);
        return;
    }
    for (i = 0; i < (int)sizeof block; ++i)
        block[i] = (char)i;
    errno = 0;
    while (total < 4000000L && (n = fwrite(block, 1, sizeof block, f)) == sizeof block)
        total += (long)n;
    total += (long)n;
    err = errno;
    was_error = ferror(f);
    puts_r = fputs("more", f);
    flush_r = fflush(f);
    close_r = fclose(f);
    f = fopen(tf, "rb");
    fseek(f, 0, SEEK_END);
    /* What fwrite reported is in the file; beyond it at most the bytes of
       fputs, which DOS may have taken in part when it failed. */
    beyond = ftell(f) - total;
    fclose(f);
    remove_r = remove(tf);
    printf("full: short=%d ferror=%d errno %d\n", n < sizeof block, was_error, err);
    printf("full: fputs=%d fflush=%d fclose=%d\n", puts_r, flush_r, close_r);
    printf("full beyond count: %ld\n", beyond);
    printf("full: remove=%d\n", remove_r);
}

/* Inside the timer's interrupt (int 1Ch from the BIOS's IRQ 0 handler) every
   stdio call that reaches DOS or a stream is refused: it fails and leaves the
   stream alone; the end of the program names them on standard error. */
static far_ptr old_1c;
static FILE *volatile irq_file;
static const char *volatile irq_name;
static volatile uint16_t irq_ticks, irq_refused;

INTERRUPT_HANDLER(tick)
{
    FILE *f = irq_file;
    uint16_t r = 0;
    char buf[4];
    r += fopen(irq_name, "r") == NULL;
    r += fputc('x', f) == EOF;
    r += fputs("x", f) == EOF;
    r += fprintf(f, "x") < 0;
    r += fwrite("x", 1, 1, f) == 0;
    r += fgetc(f) == EOF;
    r += fread(buf, 1, 1, f) == 0;
    r += fseek(f, 0, SEEK_SET) == -1;
    r += ftell(f) == -1;
    r += fflush(f) == EOF;
    r += fclose(f) == EOF;
    r += remove(irq_name) == -1;
    r += getchar() == EOF;
    irq_refused = (uint16_t)(irq_refused + r);
    irq_ticks = (uint16_t)(irq_ticks + 1);
    chain_to_handler(old_1c);
}

static void inside_an_interrupt(char d)
{
    const char *name = on(d, "TIRQ.TXT");
    uint16_t start;
    irq_name = name;
    irq_file = fopen(name, "w+");
    fputs("kept\n", irq_file);
    old_1c = hook_interrupt(0x1C, INTERRUPT_ADDR(tick));
    start = peekw(0x40, 0x6C); /* the BIOS's tick count: at most 20 ticks */
    while (irq_ticks < 3 && (uint16_t)(peekw(0x40, 0x6C) - start) < 20)
        ;
    unhook_interrupt(0x1C);
    printf("interrupt: ticks=%d refused=%d\n", irq_ticks, irq_refused == irq_ticks * 13u);
    printf("interrupt: after %d\n", fclose(irq_file));
    show_bytes("interrupt file", name);
    remove(name);
}

/* Standard input (handle 0), redirected from a text file. */
static void standard_input(void)
{
    char line[8];
    int c, n = 0;
    while (n < 2 && fgets(line, sizeof line, stdin))
        printf("stdin fgets %d: [%s]\n", n++, line);
    printf("stdin getchar:");
    while ((c = getchar()) != EOF)
        printf(" %d", c);
    printf(" feof=%d ferror=%d\n", feof(stdin), ferror(stdin));
    c = fputc('x', stdin);
    printf("stdin write: %d ferror=%d\n", c, ferror(stdin));
}

/* "O": standard output redirected to a disk that fills up. printf goes on
   until ferror(stdout); then fputs gives EOF. The status says what was seen
   (7: both), standard error how far it went. */
static int stdout_to_a_full_disk(void)
{
    long i;
    int status = 5;
    for (i = 0; i < 100000L && !ferror(stdout); ++i)
        printf("%6ld: a line of text that fills the disk\n", i);
    if (ferror(stdout))
        status = fputs("more", stdout) == EOF ? 7 : 6;
    fprintf(stderr, "stdout full: ferror=%d\n", ferror(stdout));
    return status;
}

/* "K": a line typed at the console, through stdin (DOS's line input: echoed,
   ENTER ends it), then the next one a byte at a time. */
static int console_lines(void)
{
    char line[32];
    int c;
    printf("console fgets: [%s]\n", fgets(line, sizeof line, stdin) ? line : "(null)");
    printf("console getchar:");
    while ((c = getchar()) != EOF && c != '\n')
        printf(" %d", c);
    printf(" end %d\n", c);
    return 0;
}

int main(void)
{
    const uint8_t len = psp_byte(0x80);
    char drive = 0, full = 0, input = 0;
    uint16_t i;
    for (i = 1; i <= len; ++i) {
        const char c = (char)psp_byte((uint16_t)(0x80 + i));
        if (c != ' ' && c != '\r') {
            if (!drive)
                drive = c;
            else if (!full)
                full = c;
            else if (!input)
                input = c;
        }
    }
    if (drive == 'O')
        return stdout_to_a_full_disk();
    if (drive == 'K')
        return console_lines();
    if (!drive) {
        fputs("usage: FILETEST DRIVE [FULL-DRIVE]\n", stderr);
        return 2;
    }
    text_and_binary(drive);
    names_and_errors(drive);
    inside_an_interrupt(drive);
    if (full)
        full_disk(full);
    if (input == 'S')
        standard_input();
    /* Left open: written out and closed at exit. */
    fputs("open at exit\n", fopen(on(drive, "TEXIT.TXT"), "w"));
    puts("done");
    return 0;
}
