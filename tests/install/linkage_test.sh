#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared libraries each tool names (readelf -d), in both shapes of the
# build. Dynamic (the package's, as Debian wants it: a security update of a
# library reaches the tools): vorlink names only the C and C++ libraries,
# the inspector and the writer those and util-linux's libfdisk and libblkid.
# Static (VORLINK_STATIC, the release preset): vorlink names nothing and has
# no loader, and the other two carry the C++ runtime and libgcc in
# themselves, so the C library and util-linux's are all they name.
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
table_libraries='libfdisk.so.1 libblkid.so.1'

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
tables=""
[[ $TABLES == ON ]] && tables=$table_libraries
if [[ $STATIC == ON ]]; then
    check "$vorlink" "" ""
    readelf -l "$vorlink" | grep -q 'INTERP' && fail "vorlink asks for a dynamic loader"
    for tool in "${@:2}"; do
        check "$tool" "$c_libraries $tables" "libc.so.6 ${tables:+libfdisk.so.1}"
    done
else
    check "$vorlink" "$c_libraries $cxx_runtime" "libc.so.6 libstdc++.so.6"
    for tool in "${@:2}"; do
        check "$tool" "$c_libraries $cxx_runtime $tables" "libc.so.6 libstdc++.so.6 ${tables:+libfdisk.so.1}"
    done
fi

if ((failures)); then
    echo "$failures linkage check(s) failed"
    exit 1
fi
echo "linkage: all checks passed"
