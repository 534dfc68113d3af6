#!/usr/bin/env bash
# Builds a program for the console's processor from C files: each compiled alone, then linked at
# 0x100000 with main as the entry and no library (the programs call nothing outside themselves).
# Usage: build-program.sh <gcc> <ld> <output> <source.c>...
set -euo pipefail
gcc=$1
ld=$2
output=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
objects=()
for source in "$@"; do
	object="$work/$(basename "${source%.c}").o"
	"$gcc" -march=r5900 -msingle-float -mno-abicalls -fno-pic -O0 -c "$source" -o "$object"
	objects+=("$object")
done
mkdir -p "$(dirname "$output")"
"$ld" -m elf32ltsmip -e main -Ttext 0x100000 "${objects[@]}" -o "$output.tmp"
mv "$output.tmp" "$output"
