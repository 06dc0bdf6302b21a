// TRON: two light cycles in mode 13h, both steered at once from one keyboard.
//
// Player 1 steers with W A S D, player 2 with the arrow keys; each leaves a
// trail, and whoever runs into a wall or a trail loses. SPACE starts the
// round, P pauses and resumes it (once per press: a held P does not flicker),
// ESC gives up. The winner types a name (SHIFT for capitals, BACKSPACE to
// mend, ENTER to end), and the best five rounds are kept in TRON.HI in the
// current directory, listed after every round. CTRL+ALT+DEL or CTRL+ALT+ESC
// ends the program at any moment. A jingle greets the round and a falling
// tune sounds the crash, played in the background on the speaker.
//
// Built with the installed kbisr SDK (see CMakeLists.txt and Makefile).
#include "kbisr/kbisr.h"
#include "platform/speaker.h"
#include "platform/video.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    CELL = 2,                       // pixels per cell
    COLS = VIDEO_WIDTH / CELL,      // 160
    ROWS = VIDEO_HEIGHT / CELL,     // 100
    TOP = 5,                        // rows above the arena: the status line
    FRAMES_PER_STEP = 2,            // 35 steps a second
    NAME_MAX = 12,
    SCORES = 5,
    WALL = 8, BLACK = 0, WHITE = 15, GREY = 7,
};

static const char SCORE_FILE[] = "TRON.HI";

struct player {
    int x, y, dx, dy;
    uint8_t colour;
    uint8_t up, down, left, right;   // key numbers
    int turns[2], nturns;            // turns asked for, taken one a step
    int alive;
};

struct score {
    long points;
    char name[NAME_MAX + 1];
};

static uint8_t arena[ROWS][COLS];  // 0 free, else the colour there

static const struct speaker_note JINGLE[] = {
    {523, 80}, {659, 80}, {784, 80}, {1047, 160}, {0, 0},
};
static const struct speaker_note CRASH[] = {
    {880, 60}, {0, 20}, {660, 60}, {0, 20}, {440, 60}, {0, 20}, {220, 200}, {0, 0},
};

static void plot(int x, int y, uint8_t colour)
{
    arena[y][x] = colour;
    video_fill_rect(x * CELL, y * CELL, CELL, CELL, colour);
}

static void status(const char *text, uint8_t colour)
{
    video_fill_rect(0, 0, VIDEO_WIDTH, TOP * CELL - 1, BLACK);
    video_draw_text(4, 1, text, colour, BLACK);
}

// Every frame ends here: the chord has given the keyboard back, so the
// program ends (kb_aborted), in text mode again.
static void frame(void)
{
    video_wait_retrace();
    if (kb_aborted()) {
        video_set_mode(VIDEO_TEXT);
        puts("TRON: stopped by CTRL+ALT+DEL.");
        exit(2);
    }
}

static void setup(struct player *p1, struct player *p2)
{
    memset(arena, 0, sizeof arena);
    video_fill_rect(0, 0, VIDEO_WIDTH, VIDEO_HEIGHT, BLACK);
    for (int x = 0; x < COLS; ++x) {
        plot(x, TOP, WALL);
        plot(x, ROWS - 1, WALL);
    }
    for (int y = TOP; y < ROWS; ++y) {
        plot(0, y, WALL);
        plot(COLS - 1, y, WALL);
    }
    *p1 = (struct player){40, 70, 1, 0, 14, SC_W, SC_S, SC_A, SC_D, {0, 0}, 0, 1};
    *p2 = (struct player){120, 30, -1, 0, 11, SC_ARROW_UP, SC_ARROW_DOWN, SC_ARROW_LEFT,
                          SC_ARROW_RIGHT, {0, 0}, 0, 1};
    plot(p1->x, p1->y, p1->colour);
    plot(p2->x, p2->y, p2->colour);
}

// A direction key of this player pressed: the turn is kept for the next
// step (two at most, so a quick left-then-up within one step works).
static void steer(struct player *p, uint8_t key)
{
    int dir;
    if (key == p->up) dir = 0;
    else if (key == p->right) dir = 1;
    else if (key == p->down) dir = 2;
    else if (key == p->left) dir = 3;
    else return;
    if (p->nturns < 2)
        p->turns[p->nturns++] = dir;
}

static void turn(struct player *p)
{
    static const int DX[4] = {0, 1, 0, -1}, DY[4] = {-1, 0, 1, 0};
    while (p->nturns) {
        const int dir = p->turns[0];
        p->turns[0] = p->turns[1];
        --p->nturns;
        // A cycle turns to its sides only: straight back would be its trail.
        if (DX[dir] != -p->dx || DY[dir] != -p->dy) {
            p->dx = DX[dir];
            p->dy = DY[dir];
            return;
        }
    }
}

// One round: 0 for a draw or ESC, else the winner (1 or 2); *steps the
// round's length, the winner's score.
static int round_play(long *steps)
{
    struct player p1, p2;
    setup(&p1, &p2);
    status("SPACE: START   P: PAUSE   ESC: QUIT", WHITE);
    speaker_play(JINGLE, 0);
    kb_event_t ev;
    for (int started = 0; !started;) {
        frame();
        while (kb_event(&ev))
            if (!(ev.flags & KB_BREAK)) {
                if (ev.key == SC_SPACE)
                    started = 1;
                else if (ev.key == SC_ESC)
                    return 0;
            }
    }
    status("PLAYER 1: W A S D    PLAYER 2: ARROWS", GREY);
    int paused = 0;
    for (*steps = 0; p1.alive && p2.alive;) {
        for (int f = 0; f < FRAMES_PER_STEP; ++f)
            frame();
        while (kb_event(&ev)) {
            // A repeat is the same press still held: it neither steers nor
            // pauses again.
            if (ev.flags & (KB_BREAK | KB_REPEAT))
                continue;
            if (ev.key == SC_ESC)
                return 0;
            if (ev.key == SC_P) {
                paused = !paused;
                status(paused ? "PAUSED - P TO GO ON" : "PLAYER 1: W A S D    PLAYER 2: ARROWS",
                       paused ? WHITE : GREY);
            } else if (!paused) {
                steer(&p1, ev.key);
                steer(&p2, ev.key);
            }
        }
        if (paused)
            continue;
        ++*steps;
        struct player *ps[2] = {&p1, &p2};
        for (int i = 0; i < 2; ++i) {
            turn(ps[i]);
            ps[i]->x += ps[i]->dx;
            ps[i]->y += ps[i]->dy;
            ps[i]->alive = arena[ps[i]->y][ps[i]->x] == 0;
        }
        if (p1.x == p2.x && p1.y == p2.y)
            p1.alive = p2.alive = 0;  // head on
        for (int i = 0; i < 2; ++i)
            plot(ps[i]->x, ps[i]->y, ps[i]->alive ? ps[i]->colour : (uint8_t)WHITE);
    }
    speaker_play(CRASH, 0);
    return p1.alive ? 1 : p2.alive ? 2 : 0;
}

// The winner's name, typed on the status line: letters, digits and signs
// as the keyboard types them with SHIFT, BACKSPACE to take one back, ENTER
// to end (an empty name is "?").
static void name_read(int winner, char *name)
{
    char line[48];
    size_t len = 0;
    name[0] = 0;
    // A steering key still held from the round types nothing, its repeats
    // neither, until it is released.
    kb_event_t ev;
    while (kb_event(&ev))
        ;
    uint8_t held[128];
    for (int k = 0; k < 128; ++k)
        held[k] = kb_down((int16_t)k) != 0;
    for (;;) {
        snprintf(line, sizeof line, "PLAYER %d WINS! NAME: %s_", winner, name);
        status(line, WHITE);
        int done = 0;
        while (!kb_event(&ev))
            frame();
        if (held[SC_INDEX(ev.key)]) {
            if (ev.flags & KB_BREAK)
                held[SC_INDEX(ev.key)] = 0;
            continue;
        }
        const uint8_t c = kb_char(&ev);
        if (c == 13)
            done = 1;
        else if (c == 8 && len > 0)
            name[--len] = 0;
        else if (c >= 32 && c < 127 && len < NAME_MAX) {
            name[len++] = (char)c;
            name[len] = 0;
        }
        if (done)
            break;
    }
    if (len == 0)
        strcpy(name, "?");
}

// TRON.HI: a line "points name" per round, best first. A missing file is
// an empty table; a line that does not read as one is skipped.
static int scores_read(struct score *t)
{
    FILE *f = fopen(SCORE_FILE, "r");
    if (!f)
        return 0;
    char line[64];
    int n = 0;
    while (n < SCORES && fgets(line, sizeof line, f)) {
        char *end;
        const long points = strtol(line, &end, 10);
        if (end == line || *end != ' ')
            continue;
        char *name = end + 1;
        name[strcspn(name, "\r\n")] = 0;
        if (!*name)
            continue;
        t[n].points = points;
        strncpy(t[n].name, name, NAME_MAX);
        t[n].name[NAME_MAX] = 0;
        ++n;
    }
    fclose(f);
    return n;
}

static int scores_write(const struct score *t, int n)
{
    FILE *f = fopen(SCORE_FILE, "w");
    if (!f)
        return -1;
    for (int i = 0; i < n; ++i)
        fprintf(f, "%ld %s\n", t[i].points, t[i].name);
    return fclose(f) == 0 ? 0 : -1;
}

static int by_points(const void *a, const void *b)
{
    const long pa = ((const struct score *)a)->points, pb = ((const struct score *)b)->points;
    return pa < pb ? 1 : pa > pb ? -1 : 0;
}

int main()
{
    kb_install(0, 0);
    video_set_mode(VIDEO_MODE13);
    long steps = 0;
    const int winner = round_play(&steps);
    char name[NAME_MAX + 1] = "";
    if (winner)
        name_read(winner, name);
    video_set_mode(VIDEO_TEXT);
    kb_remove();

    struct score table[SCORES + 1];
    int n = scores_read(table);
    if (winner) {
        printf("Player %d won after %ld steps.\n", winner, steps);
        table[n].points = steps;
        strcpy(table[n].name, name);
        qsort(table, (size_t)n + 1, sizeof table[0], by_points);
        if (n < SCORES)
            ++n;
        if (scores_write(table, n) != 0)
            printf("Could not write %s.\n", SCORE_FILE);
    } else {
        puts("No winner this round.");
    }
    puts("Best rounds:");
    for (int i = 0; i < n; ++i)
        printf("%2d. %-12s %5ld\n", i + 1, table[i].name, table[i].points);
    return 0;
}
