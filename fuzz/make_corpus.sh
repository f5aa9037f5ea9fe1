#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Remakes the seed corpora under fuzz/corpus/, one directory per fuzz target
# named after the program without its "fuzz_" prefix (fuzz_loader reads
# fuzz/corpus/loader). Images and idblocks are
# made by the tool itself; the inputs of the targets with their own input
# layout (pack_roundtrip, unpack_names) are written byte by byte here.
#
#   fuzz/make_corpus.sh [path/to/vorlink]
#
# Without an argument the release build is made and used. Images carry their
# packing time, so a remade corpus differs from the committed one in those
# bytes only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="$root/fuzz/corpus"

if [ $# -ge 1 ]; then
    tool="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
else
    cmake --workflow --preset release >/dev/null
    tool="$root/build/release/src/vorlink"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vorlink-corpus.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# n deterministic bytes that differ with the word.
bytes() { yes "$2" | tr -d '\n' | head -c "$1" || true; }

bytes 700 ddr >ddr_init.bin
bytes 2049 usb >usb_plug.bin
bytes 3000 data >FlashData.bin
bytes 2048 boot >FlashBoot.bin
: >empty_a.bin
: >empty_b.bin
mkdir -p signed
{ printf 'RSAK'; bytes 600 signed; } >signed/FlashBoot.bin

run() { "$tool" "$@" >/dev/null; }

images="$work/images"
idblocks="$work/idblocks"
mkdir -p "$images" "$idblocks"
entries=(-1 ddr_init.bin -2 usb_plug.bin -3 FlashData.bin -3 FlashBoot.bin)
for rc4 in 0 1 2 3; do
    run pack -c -QXF3 -v 1.2 "${entries[@]}" -r "$rc4" -o "$images/rc4_$rc4.img"
done
run pack -c -QXE5 -v 2.7 "${entries[@]}" -n -o "$images/newidb.img"
run pack -c -QXF1 -v 1.0 "${entries[@]}" -n -k -r 1 -o "$images/newidb_keepkey.img"
run pack -c -QXF3 -v 1.2 -1 empty_a.bin -3 empty_b.bin -o "$images/empty_entries.img"
run pack -c -QYab -v 3.4 -1 ddr_init.bin -3 signed/FlashBoot.bin -3 FlashData.bin -o "$images/signed.img"

run idb -l -o "$idblocks/legacy_from_image.img" "$images/rc4_0.img"
run idb -l -o "$idblocks/new_from_image.img" "$images/newidb.img"
run idb -o "$idblocks/legacy_from_files.img" FlashData.bin FlashBoot.bin
run idb -n -o "$idblocks/new_from_files.img" ddr_init.bin FlashBoot.bin

# Configuration files: the documented example and variations on it.
inis="$work/inis"
mkdir -p "$inis"
cp "$root/examples/build.ini" "$inis/example.ini"
cat >"$inis/newidb.ini" <<'EOF'
[CHIP_NAME]
NAME=qxe5
[VERSION]
MAJOR=2
MINOR=7
[OUTPUT]
PATH=out\image.bin
[SYSTEM]
NEWIDB=True
KEEPCERT=true
[FLAG]
471_RC4_OFF=true
RC4_OFF=TRUE
CREATE_IDB=true
[BOOT0_PARAM]
WORD_0=0x10
WORD_3=010
WORD_9=-1
[BOOT1_PARAM]
WORD_7=16k
[CODE471_OPTION]
NUM=3
Sleep=-5
Path1=bin\ddr.bin
Path3=never_read.bin
[CODE472_OPTION]
NUM=0
Path1=ignored.bin
[LOADER_OPTION]
NUM=4
LOADER1=FlashData
LOADER2=FlashBoot
LOADER4=Flash.Extra
FlashData=bin/ddr_v2.bin
FlashBoot=FlashBoot.bin
Flash.Extra=x/y.z
[LOADER1_PARAM]
LOAD_ADDR=0x200
[LOADER2_PARAM]
LOAD_ADDR=zz
FLAG=1
[LOADER4_PARAM]
FLAG=0x7
EOF
printf '[chip_name]\r\nname = QXF3\r\n[ Version ]\r\nMAJOR=1#c\r\n[OUTPUT]\r\nPATH=image.bin\r\nIDB_PATH=\r\n[CODE471_OPTION]\r\nNUM=10\r\nPath:=late.bin\r\nPath1=a.bin\r\n[LOADER_OPTION]\r\nNUM=300\r\nLOADER1=a/b\r\na/b=file.bin\r\n' >"$inis/crlf_refused_name.ini"
cat >"$inis/odd_lines.ini" <<'EOF'
KEY=before any header
[CODE472_OPTION]
NUM=2
Path1=dir[1]/f.bin
# Path2=commented.bin
Path2=two=parts.bin # note
[]
=x
[LOADER_OPTION]
NUM=1
LOADER1=LOADER1
]x[
EOF

# pack_roundtrip inputs: flags (rc4 bits 0-1, new-idb 2, keep-key 3, chip
# 4-6), two 4-byte delays, then entries: choice byte (kind = value mod 3,
# name = bits 2-4), [name length and bytes for names 6 and 7], 2-byte size,
# literal length and bytes, fill byte.
byte() { printf "\\$(printf %03o "$1")"; }
le16() { byte $(($1 & 255)); byte $((($1 >> 8) & 255)); }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
choice() {  # kind (0 471, 1 472, 2 loader), name index
    local c
    for c in $(seq 0 255); do
        if [ $((c % 3)) -eq "$1" ] && [ $(((c >> 2) & 7)) -eq "$2" ]; then byte "$c"; return; fi
    done
}
entry() {  # kind name size literal fill
    choice "$1" "$2"
    le16 "$3"
    byte "${#4}"
    printf '%s' "$4"
    byte "$5"
}
named_entry() {  # kind name-text size literal fill
    choice "$1" 6
    byte "${#2}"
    printf '%s' "$2"
    le16 "$3"
    byte "${#4}"
    printf '%s' "$4"
    byte "$5"
}
roundtrip="$work/roundtrip"
mkdir -p "$roundtrip"
standard() {
    entry 0 2 700 ddr 17
    entry 1 3 2049 usb 0
    entry 2 0 3000 FlashData 255
    entry 2 1 2048 FlashBoot 5
}
for rc4 in 0 1 2 3; do
    { byte "$rc4"; le32 10; le32 20; standard; } >"$roundtrip/rc4_$rc4"
done
{ byte 4; le32 0; le32 0; standard; } >"$roundtrip/newidb"
{ byte $((4 + 8 + 16)); le32 -1; le32 65536; standard; } >"$roundtrip/newidb_keepkey"
{ byte 32; le32 0; le32 0; entry 0 2 0 "" 0; entry 2 0 0 "" 0; entry 2 1 0 "" 0; } >"$roundtrip/empty_entries"
{ byte 48; le32 1; le32 2; entry 0 5 5 abc 1; named_entry 2 ABCDEFGHIJKLMNOPQRSTUV 4097 RSAK 9; entry 2 4 1 x 0; } >"$roundtrip/names_signed"

# unpack_names inputs: 20 UTF-16LE name units as an entry record holds them.
units() {
    local text="$1" i
    for ((i = 0; i < 20; i++)); do
        if [ "$i" -lt "${#text}" ]; then printf '%s\0' "${text:i:1}"; else printf '\0\0'; fi
    done
}
names="$work/names"
mkdir -p "$names"
units FlashBoot >"$names/plain"
units ABCDEFGHIJKLMNOPQRST >"$names/twenty"
units ../../etc/passwd >"$names/dotdot"
units /abs >"$names/absolute"
units .. >"$names/parent"
units 'a\b' >"$names/backslash"
units '' >"$names/empty"

# Seeds are written over their earlier versions; inputs that fuzzing added
# (named by their SHA-1) stay.
fill() {  # target, source directories...
    local target="$corpus/$1"
    shift
    mkdir -p "$target"
    local dir
    for dir in "$@"; do cp "$dir"/* "$target"/; done
}
fill loader "$images"
fill idblock "$images"
fill ini "$inis"
fill config_job "$inis"
fill pack_roundtrip "$roundtrip"
fill unpack_names "$names"
# Cards: a GPT and an MBR, made by sfdisk where the machine has it, with a
# legacy idblock in the gap before the partition and one across its start.
cards="$work/cards"
mkdir -p "$cards"
if command -v sfdisk >/dev/null; then
    bytes 1000 data >card-data.bin
    bytes 1500 boot >card-boot.bin
    "$tool" idb -o card.idb card-data.bin card-boot.bin >/dev/null
    for label in gpt dos; do
        truncate -s 128K "$cards/card-$label"
        printf 'label: %s\nstart=128, size=64\n' "$label" | sfdisk -q "$cards/card-$label"
        dd if=card.idb of="$cards/card-$label" bs=512 seek=40 conv=notrunc status=none
        cp "$cards/card-$label" "$cards/card-$label-across"
        dd if=card.idb of="$cards/card-$label-across" bs=512 seek=124 conv=notrunc status=none
    done
fi
# Cards of the tables' rarer shapes: an extended partition with two logical
# ones, a GPT behind a blank sector 0, a hybrid MBR (where sgdisk is), and a
# GPT of 4096-byte sectors (where a loop device of that size can be made).
if command -v sfdisk >/dev/null; then
    truncate -s 128K "$cards/card-dos-extended"
    printf 'label: dos\nstart=34, size=30, type=83\nstart=100, size=150, type=5\nstart=110, size=20, type=83\nstart=140, size=20, type=83\n' |
        sfdisk -q --no-reread --no-tell-kernel "$cards/card-dos-extended"
    for shape in blank-mbr hybrid; do
        truncate -s 128K "$cards/card-gpt-$shape"
        printf 'label: gpt\nstart=128, size=64\n' | sfdisk -q --no-reread --no-tell-kernel "$cards/card-gpt-$shape"
    done
    dd if=/dev/zero of="$cards/card-gpt-blank-mbr" bs=512 count=1 conv=notrunc status=none
    if ! { command -v sgdisk >/dev/null && sgdisk -h 1 "$cards/card-gpt-hybrid" >/dev/null 2>&1; }; then
        rm -f "$cards/card-gpt-hybrid"
    fi
    # A hybrid MBR of two extended entries in front of the GPT (entries 2
    # and 3 of sector 0), which the library is never given.
    cp "$cards/card-gpt-blank-mbr" "$cards/card-gpt-two-extended"
    printf 'label: gpt\nstart=128, size=64\n' | sfdisk -q --no-reread --no-tell-kernel "$cards/card-gpt-two-extended"
    printf '\000\000\000\000\017\000\000\000\000\001\000\000\020\000\000\000\000\000\000\000\005\000\000\000\020\001\000\000\020\000\000\000' |
        dd of="$cards/card-gpt-two-extended" bs=1 seek=462 conv=notrunc status=none
    truncate -s 1M "$cards/card-gpt-4k"
    if loop="$(losetup -f --show --sector-size 4096 "$cards/card-gpt-4k" 2>/dev/null)"; then
        printf 'label: gpt\nstart=16, size=64\n' | sfdisk -q --no-reread "$loop" >/dev/null 2>&1 || true
        losetup -d "$loop"
    else
        rm -f "$cards/card-gpt-4k"
    fi
fi
# A card whose partition holds a small file system (64 KiB of FAT), for the
# probe of what each partition holds.
if command -v sfdisk >/dev/null && command -v mkfs.vfat >/dev/null; then
    truncate -s 192K "$cards/card-gpt-vfat"
    printf 'label: gpt\nstart=128, size=128\n' | sfdisk -q --no-reread --no-tell-kernel "$cards/card-gpt-vfat"
    mkfs.vfat -n CARD -i 0c0ffee0 --offset 128 "$cards/card-gpt-vfat" 64 >/dev/null 2>&1
fi

# The reader of vorlink-inspect takes images and idblocks alike, and cards.
fill inspect "$images" "$idblocks"
if [ -n "$(ls -A "$cards")" ]; then fill inspect "$cards"; fi
echo "corpus written to $corpus"
