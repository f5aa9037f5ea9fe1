#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times vorlink's main jobs against the floor of the same bytes on this
# machine: `cat` for the jobs that only move data, `openssl enc -rc4` for the
# whole-entry scrambling, `openssl dgst -sha256` for the -n digests (15 MiB
# inputs: two of them must fit the 16-bit sector fields of one head). Each job
# runs interleaved with its floor, several times; the medians, their ratio and
# the tool's peak resident memory are printed, with the lowest and highest
# ratio of one run pair; unpack of 765 small entries is timed against
# `tar -xf` of the same files. The first line is a pack of two tiny inputs against
# a trivial static program: the cost of starting up (200 starts a run); the
# second the same of vorlink-inspect verifying a 4 KiB loader image. Near the end, list --json
# of 4,000 small images against `cat` of them shows the inspector's memory
# for a long document (it writes one file's object at a time). The last line is
# vorlink-inspect searching a 1 GiB disk image with idblocks at three sectors,
# then vorlink-write putting a 4 MiB loader image on a 64 MiB card image at
# sector 64 against `dd ... conv=notrunc,fsync` and a `cmp` of the range,
# timed and then in the bytes each reads, and vorlink-inspect diff of two
# 1 GiB cards that differ in four sectors of a partition against `cmp -l` of
# them (which reads both whole too).
#
#   bench/compare.sh [RUNS]          (default 7 runs per job)
#
# VORLINK (default build/release/src/vorlink), VORLINK_INSPECT (default
# build/release/src/vorlink-inspect) and VORLINK_WRITE (default
# build/release/src/vorlink-write) name the tools to time; the release
# preset is built when one is missing. Inputs live in a temporary
# directory that is removed at the end: under BENCH_DIR when set, else in
# /dev/shm when it is writable (about 4.9 GB of memory), else under TMPDIR.
# On a disk the writeback of earlier runs' 256 MiB outputs lands in later runs
# at random, so the ratios scatter; in memory they show the tool's own work.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-7}"
tool="${VORLINK:-$PWD/build/release/src/vorlink}"
inspect="${VORLINK_INSPECT:-$PWD/build/release/src/vorlink-inspect}"
writer="${VORLINK_WRITE:-$PWD/build/release/src/vorlink-write}"
if [ ! -x "$tool" ] || [ ! -x "$inspect" ] || [ ! -x "$writer" ]; then
    echo "building the release tool..."
    cmake --workflow --preset release >/dev/null
fi
for cmd in openssl /usr/bin/time; do
    command -v "$cmd" >/dev/null || { echo "compare.sh needs $cmd" >&2; exit 2; }
done

place="${BENCH_DIR:-}"
if [ -z "$place" ]; then
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then place=/dev/shm; else place="${TMPDIR:-/tmp}"; fi
fi
work="$(mktemp -d "$place/vorlink-compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Random inputs of a given number of KiB.
make_input() { head -c "$(($2 * 1024))" /dev/urandom >"$1"; }

echo "making inputs in $work..."
make_input s1.bin 256; make_input s2.bin 256; make_input s3.bin 256; make_input s4.bin 256
make_input tiny.bin 4
for i in 1 2 3 4; do make_input "big$i.bin" $((64 * 1024)); done
make_input rc471.bin $((128 * 1024)); make_input rc472.bin $((128 * 1024))
for i in 1 2 3 4; do make_input "n$i.bin" $((15 * 1024)); done
# The idblock payloads must fit 65535 sectors; the image around them is 48 MiB.
make_input FlashData.bin 1024; make_input FlashBoot.bin $((15 * 1024)); make_input rest.bin $((32 * 1024))
rc4_key=095db5430dfb9090be6e562d67b5b427

"$tool" pack -c -QXF3 -v 1.0 -1 tiny.bin -3 big1.bin -3 big2.bin -3 big3.bin -3 big4.bin \
    -o unpack.img >/dev/null
"$tool" pack -c -QXF3 -v 1.0 -1 tiny.bin -3 rest.bin -3 FlashData.bin -3 FlashBoot.bin \
    -o idb.img >/dev/null
mkdir -p parts
# A card: 1 GiB of random bytes, a legacy idblock at sector 64, a new one at
# sector 1048576, the legacy one again near the end.
"$tool" idb -l -o legacy.idb idb.img >/dev/null
"$tool" idb -n -o new.idb s1.bin s2.bin >/dev/null
make_input disk.img $((1024 * 1024))
for place in legacy.idb:64 new.idb:1048576 legacy.idb:2000000; do
    dd if="${place%%:*}" of=disk.img bs=512 seek="${place#*:}" conv=notrunc status=none
done

# Two cards for diff: the disk above with a GPT of two partitions (where
# sfdisk is installed; else they are compared as cards without a table),
# and a copy of it changed in four sectors of partition 1.
cp disk.img card_a.img
if command -v sfdisk >/dev/null; then
    printf 'label: gpt\nstart=2048, size=1048576, name=boot\nstart=1050624, name=root\n' |
        sfdisk -q --no-reread --no-tell-kernel card_a.img
fi
cp card_a.img card_b.img
for sector in 32900 33012 33013 500000; do
    printf x | dd of=card_b.img bs=512 seek="$sector" conv=notrunc status=none
done

# 765 entries of 4 KiB (255 of each kind, as many as an image holds) and
# the same files in a tar, for unpack against `tar -x` of them.
mkdir -p many manyparts manytar
many_args=()
for i in $(seq 1 765); do
    make_input "many/m$i.bin" 4
    many_args+=("-$(((i - 1) / 255 + 1))" "many/m$i.bin")
done
"$tool" pack -c -QXF3 -v 1.0 "${many_args[@]}" -o many.img >/dev/null
(cd many && tar -cf ../many.tar ./*.bin)

# A 4 MiB loader image and the card image it is written to.
make_input load4.bin $((4 * 1024))
"$tool" pack -c -QXF3 -v 1.0 -1 tiny.bin -3 load4.bin -o load4.img >/dev/null
head -c $((64 * 1024 * 1024)) /dev/zero >card.img
load4_size=$(stat -c %s load4.img)

# A loader image of 4 KiB, and 4,000 names of a small one for list --json.
make_input one.bin 1
"$tool" pack -c -QXF3 -v 1.0 -1 one.bin -3 one.bin -o start.img >/dev/null
mkdir -p many
many_files=()
for ((i = 0; i < 4000; i++)); do
    ln start.img "many/$i.img"
    many_files+=("many/$i.img")
done

# Wall time of one run in nanoseconds; the command's output is discarded.
time_ns() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo $((end - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

peak_rss_kib() {
    /usr/bin/time -f '%M' -o rss.txt "$@" >/dev/null 2>&1 || true
    tail -n 1 rss.txt
}

# The floors, as shell functions so that redirections belong to them.
floor_cat_small() { cat s1.bin s2.bin s3.bin s4.bin >floor.out; }
floor_cat_big() { cat tiny.bin big1.bin big2.bin big3.bin big4.bin >floor.out; }
floor_rc4() {
    cat rc471.bin rc472.bin | openssl enc -rc4 -K "$rc4_key" -nosalt \
        -provider legacy -provider default >floor.out
}
floor_newidb() { cat n1.bin n2.bin n3.bin n4.bin >floor.out && openssl dgst -sha256 n1.bin n2.bin n3.bin n4.bin; }
floor_cat_unpack() { cat unpack.img >floor.out; }
floor_tar_many() { tar -xf many.tar -C manytar; }
floor_cat_idb() { cat idb.img >floor.out; }
floor_cat_disk() { cat disk.img >/dev/null; }
floor_cat_many() { cat "${many_files[@]}" >/dev/null; }
# To a file: writing to /dev/null, cmp stops at the first difference.
floor_cmp_cards() { cmp -l card_a.img card_b.img >cmp.out || true; }
floor_dd_cmp() {
    dd if=load4.img of=card.img bs=512 seek=64 conv=notrunc,fsync status=none &&
        cmp -n "$load4_size" -i 0:$((64 * 512)) load4.img card.img
}

# The jobs: vorlink's arguments, run directly so that its own peak memory is
# what /usr/bin/time reports.
job_small=(pack -c -QXF3 -v 1.0 -1 s1.bin -2 s2.bin -3 s3.bin -3 s4.bin -o job.img)
job_big=(pack -c -QXF3 -v 1.0 -1 tiny.bin -3 big1.bin -3 big2.bin -3 big3.bin -3 big4.bin -o job.img)
job_rc4=(pack -c -QXF3 -v 1.0 -1 rc471.bin -2 rc472.bin -3 tiny.bin -o job.img)
job_newidb=(pack -n -c -QXF3 -v 1.0 -1 n1.bin -2 n2.bin -3 n3.bin -3 n4.bin -o job.img)
job_unpack=(unpack -i unpack.img -o parts)
job_unpack_many=(unpack -i many.img -o manyparts)
job_idb=(idb -l -o job.idb idb.img)
job_scan=(verify disk.img)
job_write=(--sector 64 load4.img card.img)
job_diff_cards=(diff card_a.img card_b.img)

# A trivial static program: what starting any process costs here.
printf 'int main(void) { return 0; }\n' >trivial.c
cc -O2 -static -o trivial trivial.c
job_startup=(pack -c -QXF3 -v 1.0 -1 tiny.bin -3 tiny.bin -o job.img)
job_inspect_startup=(verify start.img)
job_json_many=(list --json "${many_files[@]}")

printf '%-34s %12s %12s %7s %13s %10s\n' job "vorlink ms" "floor ms" ratio "ratio spread" "peak RSS"
# A fifth argument: the highest exit status of a run that worked (diff
# exits 1 on the difference it is timed finding).
compare() {
    local label="$1" floor="$3" tool="${4:-$tool}" i status=0
    local -n args="$2"
    local -a tj=() tf=()
    "$tool" "${args[@]}" >/dev/null 2>&1 || status=$?
    [ "$status" -le "${5:-0}" ] || { echo "$label: $tool failed" >&2; exit 1; }
    "$floor" >/dev/null 2>&1   # both warm the page cache
    for ((i = 0; i < runs; i++)); do
        tj+=("$(time_ns "$tool" "${args[@]}")")
        tf+=("$(time_ns "$floor")")
    done
    local mj mf rss lo hi
    mj=$(printf '%s\n' "${tj[@]}" | median)
    mf=$(printf '%s\n' "${tf[@]}" | median)
    # The ratio of each interleaved pair: its lowest and highest show how far
    # one run's ratio may stray from the median's.
    read -r lo hi < <(for ((i = 0; i < runs; i++)); do echo "${tj[i]} ${tf[i]}"; done |
        awk '{ r = $1 / $2; if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r } END { print lo, hi }')
    rss=$(peak_rss_kib "$tool" "${args[@]}")
    awk -v l="$label" -v j="$mj" -v f="$mf" -v r="$rss" -v lo="$lo" -v hi="$hi" 'BEGIN {
        printf "%-34s %12.1f %12.1f %6.2fx %5.2f..%-5.2fx %7.1f MiB\n", l, j / 1e6, f / 1e6, j / f, lo, hi, r / 1024 }'
}

# Start-up: one start is shorter than the clock's own cost in this shell, so
# each timed run starts the program 200 times in a row, as a build's loop of
# calls would.
starts=200
repeat_starts() {
    local i
    for ((i = 0; i < starts; i++)); do "$@" >/dev/null 2>&1; done
}
trivial_starts() { repeat_starts ./trivial; }
pack_starts() { repeat_starts "$tool" "${job_startup[@]}"; }
inspect_starts() { repeat_starts "$inspect" "${job_inspect_startup[@]}"; }
compare_starts() {
    local label="$1" job="$2" i
    local -a tj=() tf=()
    "$job"; trivial_starts
    for ((i = 0; i < runs; i++)); do
        tj+=("$(time_ns "$job")")
        tf+=("$(time_ns trivial_starts)")
    done
    local mj mf lo hi
    mj=$(printf '%s\n' "${tj[@]}" | median)
    mf=$(printf '%s\n' "${tf[@]}" | median)
    read -r lo hi < <(for ((i = 0; i < runs; i++)); do echo "${tj[i]} ${tf[i]}"; done |
        awk '{ r = $1 / $2; if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r } END { print lo, hi }')
    awk -v l="$label" -v j="$mj" -v f="$mf" -v n="$starts" -v lo="$lo" -v hi="$hi" 'BEGIN {
        printf "%-34s %12.3f %12.3f %6.2fx %5.2f..%-5.2fx %11s\n", l, j / n / 1e6, f / n / 1e6, j / f, lo, hi, "(per start)" }'
}

compare_starts "pack, 2 x 4 KiB (trivial static)" pack_starts
compare_starts "inspect verify, 4 KiB (trivial)" inspect_starts
compare "pack, 4 inputs of 1 MiB (cat)" job_small floor_cat_small
compare "pack, 256 MiB loader (cat)" job_big floor_cat_big
compare "pack, 2x128 MiB 471/472 (rc4)" job_rc4 floor_rc4
compare "pack -n, 4x15 MiB (cat+sha256)" job_newidb floor_newidb
compare "unpack, 256 MiB image (cat)" job_unpack floor_cat_unpack
compare "unpack, 765 x 4 KiB entries (tar -x)" job_unpack_many floor_tar_many
compare "idb -l, 48 MiB image (cat)" job_idb floor_cat_idb
compare "inspect list --json, 4000 (cat)" job_json_many floor_cat_many "$inspect"
compare "inspect verify, 1 GiB disk (cat)" job_scan floor_cat_disk "$inspect"
compare "write 4 MiB loader (dd+cmp)" job_write floor_dd_cmp "$writer"
compare "inspect diff, 2 x 1 GiB cards (cmp -l)" job_diff_cards floor_cmp_cards "$inspect" 1

# What the write reads, in bytes (the read calls' sum the kernel counts for
# a process, rchar, taken by a shell from its waited child), against dd and
# cmp of the same range; last, as a share of the file's size. The card is
# blank again first, as for a board's first write (a range that already
# holds the very bytes is compared with FILE whole, once more).
bytes_read() { sh -c '"$@" >/dev/null 2>&1; sed -n "s/^rchar: //p" /proc/$$/io' sh "$@"; }
head -c $((64 * 1024 * 1024)) /dev/zero >card.img
write_read=$(bytes_read "$writer" "${job_write[@]}")
head -c $((64 * 1024 * 1024)) /dev/zero >card.img
floor_read=$(sh -c 'dd if=load4.img of=card.img bs=512 seek=64 conv=notrunc,fsync status=none &&
    cmp -n "$1" -i 0:$((64 * 512)) load4.img card.img; sed -n "s/^rchar: //p" /proc/$$/io' sh "$load4_size")
awk -v l="write 4 MiB, MB read (dd+cmp)" -v j="$write_read" -v f="$floor_read" -v s="$load4_size" 'BEGIN {
    printf "%-34s %12.1f %12.1f %6.2fx %13s %7.2fx file\n", l, j / 1e6, f / 1e6, j / f, "", j / s }'
