#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the .deb and .tar.gz of the build tree with CPack into a temporary
# directory, checks the .deb's name, control fields and contents, that a
# second build gives the same bytes and that lintian (when installed) finds
# no error or warning, unpacks it into a temporary root and runs the tools
# from there.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION [inspect|""] [lintian]
# lintian runs with "lintian", for the hardened build that is shipped.
set -uo pipefail
BUILD=$1
SRC=$2
VERSION=$3
WITH=${4-}
LINTIAN=${5-}
. "$SRC/tests/install/common.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cpack --config "$BUILD/CPackConfig.cmake" -G 'DEB;TGZ' -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || {
    cat "$tmp/cpack.log"
    echo "FAIL: cpack"
    exit 1
}

arch=$(dpkg --print-architecture)
deb=$tmp/out/vorlink_${VERSION}_$arch.deb
if [[ ! -f $deb ]]; then
    echo "FAIL: no $(basename "$deb"); cpack wrote: $(ls "$tmp/out")"
    exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == vorlink ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$VERSION" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Section) == devel ]] || fail "Section: $(field Section)"
[[ $(field Maintainer) == *'<'*@*'>' ]] || fail "Maintainer: $(field Maintainer)"
[[ $(field Description) == *$'\n'* ]] || fail "Description has no long text: $(field Description)"
depends=$(field Depends)
libs="libc6 libstdc++6"
# Loaded when a card is read, so named by hand: no link shows them.
[[ -n $WITH ]] && libs+=" libfdisk1 libblkid1"
for lib in $libs; do
    [[ $depends == *"$lib "* || $depends == *"$lib,"* || $depends == *"$lib" ]] ||
        fail "Depends lacks $lib: '$depends'"
done

# Contents: the install tree under /usr, regular files and links only, with
# the zsh functions where Debian's zsh looks for those of packages.
got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | LC_ALL=C sort)
want=$({
    expected_tree "$WITH" | sed -e 's|^share/zsh/site-functions/|share/zsh/vendor-completions/|' \
        -e 's|^share/man/man1/.*|&.gz|'
    printf '%s\n' share/doc/vorlink/copyright share/doc/vorlink/changelog.gz share/lintian/overrides/vorlink
} | LC_ALL=C sort)
[[ $got == "$want" ]] || fail ".deb contents differ:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
if command -v zsh >/dev/null; then
    zsh -f -c 'print -l $fpath' | grep -qx /usr/share/zsh/vendor-completions ||
        fail "zsh does not read /usr/share/zsh/vendor-completions"
fi

# The same bytes from a second build, a second later.
sleep 1
cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$tmp/again" >"$tmp/cpack-again.log" 2>&1 ||
    fail "cpack, second run"
cmp -s "$deb" "$tmp/again/$(basename "$deb")" || fail "two package builds differ"

if [[ $LINTIAN != lintian ]]; then
    echo "not the hardened package build: lintian not run"
elif command -v lintian >/dev/null; then
    lintian -EvIL +pedantic --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1 ||
        fail "lintian:"$'\n'"$(grep -v '^N:' "$tmp/lintian.log")"
else
    echo "lintian not installed (scripts/deps.sh test installs it): not run"
fi

root=$tmp/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
for tool in "$root"/usr/bin/*; do
    readelf -S "$tool" | grep -q '\.comment' && fail "$(basename "$tool") has a .comment section"
done
for page in "$root"/usr/share/man/man1/*.gz; do
    gzip -t "$page" || fail "$page is not gzip"
done
work=$tmp/work
mkdir "$work" && cd "$work" || exit 2
"$root/usr/share/doc/vorlink/examples/make-inputs.sh" || fail "make-inputs.sh from the package failed"
out=$("$root/usr/bin/vorlink" pack -c -QXF3 -v 1.2 -1 ddr_init.bin -2 usb_plug.bin \
    -3 FlashData.bin -3 FlashBoot.bin -o image.bin 2>&1)
[[ $? == 0 && $out == *'Info:Pack loader ok.' && -s image.bin ]] ||
    fail "vorlink from the package did not pack: $out"
if [[ $WITH == inspect ]]; then
    out=$("$root/usr/bin/vorlink-inspect" verify image.bin 2>&1) ||
        fail "vorlink-inspect from the package: status $?, output: $out"
fi

tgz=$tmp/out/vorlink-$VERSION-Linux-$(uname -m).tar.gz
want=$(expected_tree "$WITH")
if [[ -f $tgz ]]; then
    got=$(tar -tzf "$tgz" | grep -v '/$' | sed 's|^[^/]*/||' | LC_ALL=C sort)
    [[ $got == "$want" ]] || fail ".tar.gz contents differ:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
else
    fail "no $(basename "$tgz"); cpack wrote: $(ls "$tmp/out")"
fi

if ((failures)); then
    echo "$failures package check(s) failed"
    exit 1
fi
echo "packages: all checks passed"
