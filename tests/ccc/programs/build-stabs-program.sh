#!/usr/bin/env bash
# Builds a program for the console's processor with STABS debugging information in an .mdebug
# section: each C file compiled to assembly, the line records rewritten into the form the assembler
# takes (a label instead of a difference of labels), assembled with -mdebug and linked at 0x100000
# with main as the entry and no library. The compiler warns that STABS is obsolete; that is expected.
# Usage: build-stabs-program.sh <gcc> <as> <ld> <output> <source.c>...
set -euo pipefail
gcc=$1
as=$2
ld=$3
output=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
objects=()
for source in "$@"; do
	name=$(basename "${source%.c}")
	(cd "$(dirname "$source")" && "$gcc" -march=r5900 -msingle-float -mno-abicalls -fno-pic -gstabs -O0 -S "$(basename "$source")" \
		-o "$work/$name.s" 2>"$work/$name.log") || { cat "$work/$name.log" >&2; exit 1; }
	mkdir -p "$work/fixed"
	sed -E 's/(\.stabn\s+[0-9]+,0,[0-9]+,)(\$[A-Za-z0-9_]+)-\$LFBB[0-9]+/\1\2/' "$work/$name.s" >"$work/fixed/$name.s"
	# Assembled from its own folder: the file descriptor then names it "<name>.s", the same on every build.
	(cd "$work/fixed" && "$as" -march=r5900 -msingle-float -mdebug "$name.s" -o "$work/$name.o")
	objects+=("$work/$name.o")
done
mkdir -p "$(dirname "$output")"
"$ld" -m elf32ltsmip -e main -Ttext 0x100000 "${objects[@]}" -o "$output.tmp"
mv "$output.tmp" "$output"
