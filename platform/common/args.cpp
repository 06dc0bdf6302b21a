// The command tail split into arguments (args.h).
#include "args.h"

int args_split(char *s, char **argv)
{
    char *w = s;
    const char *r = s;
    int n = 0;
    for (;;) {
        while (*r == ' ' || *r == '\t')
            ++r;
        if (!*r)
            return n;
        argv[n++] = w;
        bool quoted = false;
        for (; *r && (quoted || (*r != ' ' && *r != '\t')); ++r)
            if (*r == '"')
                quoted = !quoted;
            else
                *w++ = *r;
        if (*r)
            ++r;  // the separator, before its place may be written
        *w++ = 0;
    }
}
