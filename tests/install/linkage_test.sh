#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared libraries each tool names (readelf -d), in both shapes of the
# build. Dynamic (the package's, as Debian wants it: a security update of a
# library reaches the tools): vorlink names only the C and C++ libraries,
# and so do the inspector and the writer. Static (VORLINK_STATIC, the
# release preset): vorlink names nothing and has no loader, and the other
# two carry the C++ runtime and libgcc in themselves, so the C library is
# all they name. Neither names util-linux's libfdisk and libblkid: the
# inspector loads them when it first reads a card, and only then (the
# loader's own account, LD_DEBUG=libs, tells which it loaded).
#   linkage_test.sh STATIC PARTITION_TABLES VORLINK [VORLINK_INSPECT VORLINK_WRITE]
# STATIC and PARTITION_TABLES are ON or OFF, as the build's options. The
# release preset registers no tests; its tools are checked with
#   cmake --preset release -DVORLINK_BUILD_INSTALL_TESTS=ON && cmake --build --preset release
#   ctest --test-dir build/release -R install.linkage
set -uo pipefail
STATIC=$1
TABLES=$2
shift 2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

command -v readelf >/dev/null || { echo "readelf not installed (package binutils): not run"; exit 0; }

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | LC_ALL=C sort; }

c_libraries='libc.so.6 libm.so.6'
cxx_runtime='libstdc++.so.6 libgcc_s.so.1'
table_libraries='libfdisk.so.1 libblkid.so.1 libuuid.so.1'

# check TOOL "ALLOWED" "REQUIRED": every library TOOL names is allowed, and
# the required ones are among them.
check() {
    local tool=$1 allowed=" $2 " lib name
    name=$(basename "$tool")
    local -a names
    mapfile -t names < <(needed "$tool")
    echo "$name: ${names[*]:-no shared libraries}"
    for lib in "${names[@]}"; do
        # The dynamic loader is the C library's too (its name is the
        # architecture's); a static C++ runtime names it for thread-local data.
        [[ $lib == ld-linux*.so.* || $lib == ld64.so.* ]] && continue
        [[ $allowed == *" $lib "* ]] || fail "$name names $lib"
    done
    for lib in $3; do
        [[ " ${names[*]} " == *" $lib "* ]] || fail "$name does not name $lib"
    done
}

vorlink=$1
if [[ $STATIC == ON ]]; then
    check "$vorlink" "" ""
    readelf -l "$vorlink" | grep -q 'INTERP' && fail "vorlink asks for a dynamic loader"
    for tool in "${@:2}"; do
        check "$tool" "$c_libraries" "libc.so.6"
    done
else
    check "$vorlink" "$c_libraries $cxx_runtime" "libc.so.6 libstdc++.so.6"
    for tool in "${@:2}"; do
        check "$tool" "$c_libraries $cxx_runtime" "libc.so.6 libstdc++.so.6"
    done
fi

# loaded TOOL ARGS...: the libraries of util-linux the loader loaded for a run.
loaded() {
    LD_DEBUG=libs "$@" 2>&1 >/dev/null | sed -n 's|.*calling init: .*/\(lib[a-z]*\.so\.[0-9]*\)$|\1|p' |
        grep -Fx -e libfdisk.so.1 -e libblkid.so.1 -e libuuid.so.1 | LC_ALL=C sort -u | tr '\n' ' '
}

if [[ $TABLES == ON && $# -ge 2 ]]; then
    inspect=$2
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    head -c 1024 /dev/urandom >"$work/one.bin"
    "$vorlink" pack -c -QXF3 -v 1.0 -1 "$work/one.bin" -3 "$work/one.bin" -o "$work/image.bin" >/dev/null ||
        fail "vorlink pack failed"
    # A card of one MBR partition: its table read by libfdisk, the partition probed by libblkid.
    head -c $((4 * 1024 * 1024)) /dev/zero >"$work/card.img"
    printf '\x00\x08\x00\x00\x00\x18\x00\x00' |
        dd of="$work/card.img" bs=1 seek=$((446 + 8)) conv=notrunc status=none
    printf '\x83' | dd of="$work/card.img" bs=1 seek=$((446 + 4)) conv=notrunc status=none
    printf '\x55\xaa' | dd of="$work/card.img" bs=1 seek=510 conv=notrunc status=none
    got=$(loaded "$inspect" verify "$work/image.bin")
    echo "verify of a loader image loads: ${got:-none of them}"
    [[ -z $got ]] || fail "verify of a loader image loads $got"
    got=$(loaded "$inspect" list "$work/card.img")
    echo "list of a card loads: ${got:-none of them}"
    [[ $got == "libblkid.so.1 libfdisk.so.1 libuuid.so.1 " ]] || fail "list of a card loads ${got:-none of them}"
    listed=$("$inspect" list "$work/card.img" 2>/dev/null)  # status 1: no boot block on it
    [[ $listed == *"2048..8191"*"partition 1  (Linux, 0x83)"* ]] || fail "list of the card: $listed"
fi

if ((failures)); then
    echo "$failures linkage check(s) failed"
    exit 1
fi
echo "linkage: all checks passed"
