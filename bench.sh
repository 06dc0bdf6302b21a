#!/usr/bin/env bash
# Measures the keyboard handler of the built DOS programs in an emulator
# against the hand-written reference handler (bench/reference.S), and the
# library's and programs' sizes; prints the tables and writes them to
# docs/performance.md. Installs what is missing when run as root.
set -euo pipefail
cd "$(dirname "$0")"

# command or header -> Debian package
missing=()
for cmd in cmake:cmake g++:g++ as:binutils ld:binutils size:binutils; do
    command -v "${cmd%%:*}" >/dev/null 2>&1 || missing+=("${cmd#*:}")
done
[ -f /usr/include/unicorn/unicorn.h ] || missing+=(libunicorn-dev)
# A first configure of build/ also sets up the host tests, which need GoogleTest.
[ -f build/CMakeCache.txt ] || [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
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
[ -f build/CMakeCache.txt ] || cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target "${programs[@]}" kbisr kbisrx >/dev/null

# The reference, linked into the programs' segment above their code and data
# (an ELF image for its symbols, a flat binary to load), and the harness.
out=build/bench
mkdir -p "$out"
as --32 -o "$out/reference.o" bench/reference.S
ld -m elf_i386 -N -e ref_basic -Ttext 0x8000 --no-warn-rwx-segments -o "$out/reference.elf" "$out/reference.o"
ld -m elf_i386 -N -e ref_basic -Ttext 0x8000 --oformat binary -o "$out/reference.bin" "$out/reference.o"
g++ -std=c++17 -O2 -Wall -Wextra -o "$out/harness" bench/harness.cpp -lunicorn

mkdir -p docs
"$out/harness" build/dos "$out/reference.elf" "$out/reference.bin" docs/performance.md
