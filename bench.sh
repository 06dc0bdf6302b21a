#!/usr/bin/env bash
# Measures the keyboard handler of the built DOS programs in an emulator
# against the hand-written reference handler (bench/reference.S), and the
# library's and programs' sizes, and times delay() in DOSBox; prints the tables
# and writes them to docs/performance.md. Installs what is missing when run as
# root.
#
# Two kinds of figure: targets (ratios to the reference, sizes, delay's
# accuracy) are goals, reported as met or missed; outcome checks (what each
# measured interrupt left behind, and that the delay measurement ran) must
# hold. Exit status 0 when every outcome check passed, 1 otherwise, whatever
# the targets.
#
#   ./bench.sh [--build DIR] [--page FILE]
#
# measures the programs of the build in DIR (default build/) and writes the
# page to FILE (default docs/performance.md); the test docs.performance runs
# it so, into a file of its own, to tell whether the page is current.
set -euo pipefail
build=build
page=docs/performance.md
while [ $# -gt 0 ]; do
    case "$1" in
        --build) [ $# -ge 2 ] || { echo "bench: --build needs a directory" >&2; exit 2; }
                 build=$(realpath -m "$2"); shift 2 ;;
        --page) [ $# -ge 2 ] || { echo "bench: --page needs a file" >&2; exit 2; }
                page=$(realpath -m "$2"); shift 2 ;;
        *) echo "usage: ./bench.sh [--build DIR] [--page FILE]" >&2; exit 2 ;;
    esac
done
cd "$(dirname "$0")"

# command or header -> Debian package
missing=()
for cmd in cmake:cmake g++:g++ as:binutils ld:binutils size:binutils; do
    command -v "${cmd%%:*}" >/dev/null 2>&1 || missing+=("${cmd#*:}")
done
[ -f /usr/include/unicorn/unicorn.h ] || missing+=(libunicorn-dev)
# A first configure of build/ also sets up the host tests, which need GoogleTest.
[ -f "$build/CMakeCache.txt" ] || [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
if [ ${#missing[@]} -gt 0 ]; then
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
    if [ "$(id -u)" -eq 0 ]; then
        echo "installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q
        apt-get install -y -q "${missing[@]}"
    else
        echo "missing packages: ${missing[*]}" >&2
        echo "install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
fi

# The six programs and both archives, brought up to date.
programs=(ENTERKEY BIOSECHO PIXMOVE PIXSEG PIXCOUNT SCANCODE)
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${programs[@]}" EVTEST LIGHTS TICKTEST kbisr kbisrx >/dev/null

# The reference, linked into the programs' segment above their code and data
# (an ELF image for its symbols, a flat binary to load), and the harness.
out=$build/bench
mkdir -p "$out"
as --32 -o "$out/reference.o" bench/reference.S
ld -m elf_i386 -N -e ref_basic -Ttext 0x8000 --no-warn-rwx-segments -o "$out/reference.elf" "$out/reference.o"
ld -m elf_i386 -N -e ref_basic -Ttext 0x8000 --oformat binary -o "$out/reference.bin" "$out/reference.o"
g++ -std=c++17 -O2 -Wall -Wextra -o "$out/harness" bench/harness.cpp -lunicorn

mkdir -p "$(dirname "$page")"
summary=$out/summary.txt
rm -f "$summary"
set +e
"$out/harness" "$build/dos" "$out/reference.elf" "$out/reference.bin" "$page" "$summary"
status=$?
set -e
if [ ! -s "$summary" ]; then
    echo "bench: the harness stopped (status $status) before its outcome checks" >&2
    exit 1
fi

# delay(10) x 100 in DOSBox against the BIOS tick count (PTEST t).
cmake --build "$build" --target PTEST >/dev/null
delay_what="delay(10) x 100 within 1 % of one second"
if command -v dosbox >/dev/null 2>&1; then
    line=$(python3 -c 'import sys; sys.path.insert(0, "tools"); import dosrun
r = dosrun.run(sys.argv[1], args="t", timeout=60)
print(r.stdout.decode().strip() if r.status == 0 else "PTEST t failed: " + " ".join(r.log.split()))' "$build/dos/PTEST.COM")
    err=$(sed -n 's/.*error \([-+]\{0,1\}[0-9][0-9.]*\) %.*/\1/p' <<<"$line")
    if [ -n "$err" ]; then
        echo "check|the delay measurement in DOSBox|ok|PTEST t ran" >> "$summary"
        if awk -v e="$err" 'BEGIN { exit !(e <= 1 && e >= -1) }'; then
            echo "target|$delay_what|met|error $err %" >> "$summary"
        else
            echo "target|$delay_what|missed|error $err %" >> "$summary"
        fi
    else
        echo "check|the delay measurement in DOSBox|FAILED|$line" >> "$summary"
    fi
else
    line="dosbox is not installed (apt-get install dosbox): not measured"
    echo "target|$delay_what|not measured|dosbox is not installed" >> "$summary"
fi
echo
echo "$line"
printf '\n## delay\n\n100 calls of `delay(10)` in DOSBox, timed against the BIOS tick count from a tick edge (`PTEST t`; about 1 ms resolution):\n\n    %s\n\nTarget: within 1 %% of one second.\n' "$line" >> "$page"

# The verdicts, on the terminal and in the page.
report=$(
    echo "Targets (goals; a miss is reported, it does not fail the run):"
    awk -F'|' '$1 == "target" { printf "  %-7s %s (%s)\n", $3 ":", $2, $4 }' "$summary"
    echo "Outcome checks (must hold; a failure makes ./bench.sh exit 1):"
    awk -F'|' '$1 == "check" { printf "  %-7s %s (%s)\n", $3 ":", $2, $4 }' "$summary"
)
failed=$(awk -F'|' '$1 == "check" && $3 != "ok"' "$summary" | wc -l)
missed=$(awk -F'|' '$1 == "target" && $3 != "met"' "$summary" | wc -l)
targets=$(awk -F'|' '$1 == "target"' "$summary" | wc -l)
[ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1  # the harness failed a check it did not list
if [ "$failed" -eq 0 ]; then
    verdict="bench: every outcome check ok; $missed of $targets targets not met"
else
    verdict="bench: $failed outcome check(s) FAILED; $missed of $targets targets not met"
fi
cat >> "$page" <<'EOF2'

## Where the extra instructions go

- The stack switch. The handler and the callback are compiled by GCC, whose
  code needs SS = DS and a clean high word of ESP; an interrupt may come while
  DOS or the BIOS runs on a stack of its own. The entry therefore compares SS
  with the program's segment and, as here where they differ, keeps the
  interrupted SS:ESP and moves to a stack of the program's own, restored by
  one lss on the way out; the reference, running on the interrupted stack,
  spends none of this.
- ES and the direction flag, set up by the entry for GCC's code on every
  byte; the reference sets them only around the callback.
- The body compiled by GCC tests each flag with a load and a test where the
  hand-written code compares memory directly, and keeps the variant's bit in
  a register.
- Chaining goes through `chain_to_handler`, which unwinds the entry's frame
  before its far jump.
- Code size: 32-bit registers in real mode mean operand- and address-size
  prefixes on most instructions, and table accesses with 32-bit
  displacements.
EOF2
printf '\n## Summary\n\n```\n%s\n```\n' "$report" >> "$page"
# Figures measured once, before and after a change to the handler, kept by
# hand and carried into every new docs/performance.md.
cat bench/history.md >> "$page"

echo
echo "$report"
echo "$verdict"
exit $((failed > 0))
