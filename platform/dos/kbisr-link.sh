#!/bin/sh
# The assembly and link steps of a .COM program, run by g++ through
# "-wrapper sh,THIS": g++ starts each of its programs as "THIS PROGRAM
# ARGS...". All but the assembler and the linker run as they are.
#
# The assembler runs as usual; when it fails with "too large for field of 2
# bytes" (an address past 64 KB: an array indexed by a constant beyond the
# segment, a far address taken as a near one), a message first names the
# source file and, with -g, its line, and what to do.
#
# The linker runs as usual; when it fails because the program does not fit
# in its segment (com.ld's region), a message first names the program, what
# it needs (image, zeroed data, stack reserve, from the map ld writes) and the
# limit, and ld's "relocation truncated to fit" errors, which follow from the
# same overflow, are left out.
case "${1##*/}" in
collect2 | ld | ld.*) ;;
as | *-as)
    asm=
    for arg in "$@"; do
        case "$arg" in
        *.s | *.S) asm=$arg ;;
        esac
    done
    err=$(mktemp "${TMPDIR:-/tmp}/kbisr-as.XXXXXX") || exec "$@"
    "$@" 2>"$err"
    status=$?
    if [ "$status" -ne 0 ] && grep -q "too large for field of 2 bytes" "$err" && [ -f "$asm" ]; then
        # The source and line of each such error: the .s line's last .file
        # and .loc before it (g++ writes .loc with -g).
        grep "too large for field of 2 bytes" "$err" | sed -n 's/^[^:]*:\([0-9][0-9]*\): .*/\1/p' |
            sort -n -u | while read -r at; do
            awk -v at="$at" '
                $1 == ".file" && NF == 2 { gsub(/"/, "", $2); src = $2 }
                $1 == ".file" && NF == 3 { gsub(/"/, "", $3); files[$2] = $3 }
                $1 == ".loc" { loc = files[$2] ":" $3 }
                NR == at { exit }
                END {
                    where = loc != "" ? loc : (src != "" ? src : "the program")
                    print "kbisr: " where ": an address past the 64 KB segment of a .COM program (an array"
                    print "  larger than 64 KB, or one indexed by a constant past 64 KB): code, data and stack"
                    print "  share one 64 KB segment. Make the array smaller, or keep the data in far memory"
                    print "  (platform/farmem.h: far_alloc, far_memcpy)."
                }' "$asm" >&2
        done
    fi
    cat "$err" >&2
    rm -f "$err"
    exit "$status"
    ;;
*) exec "$@" ;;
esac

out=a.out
map=
prev=
for arg in "$@"; do
    case "$prev" in
    -o) out=$arg ;;
    -Map | --Map) map=$arg ;;
    esac
    case "$arg" in
    -Map=* | --Map=*) map=${arg#*=} ;;
    esac
    prev=$arg
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kbisr-link.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
if [ -z "$map" ]; then
    map=$tmp/map
    set -- "$@" -Map "$map"
fi

"$@" 2>"$tmp/err"
status=$?
if [ "$status" -eq 0 ]; then
    cat "$tmp/err" >&2
    exit 0
fi

# The pieces as com.ld computed them: "0x... __kbisr_X_bytes = ...".
sym() {
    awk -v name="__kbisr_$1_bytes" '$2 == name && $1 ~ /^0x/ { print $1; exit }' "$map" 2>/dev/null
}
image=$(sym image)
zeroed=$(sym zeroed)
stack=$(sym stack)
limit=$(sym limit)
if [ -n "$image" ] && [ -n "$zeroed" ] && [ -n "$stack" ] && [ -n "$limit" ]; then
    image=$((image)) zeroed=$((zeroed)) stack=$((stack)) limit=$((limit))
    need=$((image + zeroed + stack))
    if [ "$need" -gt "$limit" ]; then
        {
            echo "kbisr: ${out##*/} does not fit in the 64 KB segment of a .COM program:"
            echo "  image $image + zeroed data $zeroed + stack reserve $stack = $need bytes above the PSP;"
            echo "  the limit is $limit bytes (from 100h up to the stack's top at FFFEh): $((need - limit)) bytes too many."
            echo "  Make its data smaller, or its stack reserve (STACK in kbisr_add_com, KBISR_STACK with make)."
        } >&2
        awk '
            index($0, "relocation truncated to fit") || index($0, "additional relocation overflows omitted") { next }
            index($0, ": in function ") && /:$/ { held = $0; next }
            # A line of the function held ("FILE:(SECTION+OFF): ..." or
            # "FILE:LINE: ...") is printed after it.
            held != "" && (/^[^ ]*:\([^)]*\): / || /^[^ :]+:[0-9]+: /) { print held }
            { held = ""; print }
        ' "$tmp/err" >&2
        exit "$status"
    fi
fi
cat "$tmp/err" >&2
exit "$status"
