#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build tree into a temporary prefix and checks the tree file by
# file, then uses it as a person would: the tool from its bin/, the shipped
# examples (input script, configuration file, Makefile), the manual page and
# the bash completion found from the prefix.
#   install_test.sh BUILD_DIR SOURCE_DIR [inspect]
set -uo pipefail
BUILD=$1
SRC=$2
WITH=${3-}
. "$SRC/tests/install/common.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$BUILD" --prefix "$prefix" >"$tmp/install.log" 2>&1 || {
    cat "$tmp/install.log"
    echo "FAIL: cmake --install"
    exit 1
}

got=$(tree_of "$prefix")
want=$(expected_tree "$WITH")
[[ $got == "$want" ]] || fail "installed tree differs:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
# docs/building.md lists the tree of a build with all three tools, file by
# file.
if [[ $WITH == inspect ]]; then
    listed=$(awk '/^installs exactly this tree:/ { on = 1; next }
        on && /^```$/ { if (++fences == 2) exit; next }
        on && fences == 1 { print $1 }' "$SRC/docs/building.md" | LC_ALL=C sort)
    [[ $listed == "$got" ]] ||
        fail "docs/building.md lists another tree:"$'\n'"$(diff <(echo "$listed") <(echo "$got"))"
fi

# The installed vorlink holds only code its commands reach: the reader class
# that tests and the named adapters use is left to the linker to drop. A
# sanitizer build keeps it (its instrumentation refers to every global), and
# is never shipped.
if grep -q 'fsanitize' "$BUILD/CMakeCache.txt"; then
    echo "a sanitizer build: the check of unreached code is for the builds that ship"
elif command -v nm >/dev/null && [[ -n $(nm -C "$prefix/bin/vorlink" 2>/dev/null | head -n 1) ]]; then
    unreached=$(nm -C "$prefix/bin/vorlink" | grep -c CQXBoot)
    [[ $unreached == 0 ]] || fail "the installed vorlink holds $unreached CQXBoot symbols"
fi

# Shipped text files are the sources, and what must run can.
for pair in doc/vorlink.1:share/man/man1/vorlink.1 \
    completion/vorlink.bash:share/bash-completion/completions/vorlink \
    completion/_vorlink:share/zsh/site-functions/_vorlink \
    README.md:share/doc/vorlink/README.md \
    docs/usage.md:share/doc/vorlink/docs/usage.md \
    examples/build.ini:share/doc/vorlink/examples/build.ini \
    examples/Makefile:share/doc/vorlink/examples/Makefile; do
    cmp -s "$SRC/${pair%%:*}" "$prefix/${pair#*:}" || fail "${pair#*:} is not ${pair%%:*}"
done
for exe in bin/vorlink share/doc/vorlink/examples/make-inputs.sh; do
    [[ -x $prefix/$exe ]] || fail "$exe is not executable"
done

# The guides show the example Makefile and the input loop as shipped.
guide=$(cat "$SRC/docs/build-systems.md")
[[ $guide == *"$(cat "$SRC/examples/Makefile")"* ]] || fail "docs/build-systems.md does not show examples/Makefile unchanged"
guide=$(cat "$SRC/docs/usage.md")
loop=$(sed -n '/^for /,/^done$/p' "$SRC/examples/make-inputs.sh")
[[ -n $loop && $guide == *"$loop"* ]] || fail "docs/usage.md does not show the loop of examples/make-inputs.sh"

vorlink=$prefix/bin/vorlink
out=$("$vorlink" 2>&1)
status=$?
[[ $status == 255 && $out == '********vorlink ver 1.3********'* ]] ||
    fail "installed vorlink without arguments: status $status, output '$out'"

# The examples work as the guides say: inputs from the script, then the
# configuration file, then the Makefile.
work=$tmp/work
mkdir "$work" && cd "$work" || exit 2
cp "$prefix"/share/doc/vorlink/examples/* .
./make-inputs.sh || fail "make-inputs.sh failed"
out=$("$vorlink" build.ini 2>&1) || fail "vorlink build.ini: status $?, output: $out"
[[ -s image.bin && -s idblock.img ]] || fail "vorlink build.ini wrote no image.bin or idblock.img"
rm -f image.bin idblock.img

if command -v make >/dev/null; then
    make -s VORLINK="$vorlink" >make.log 2>&1 || fail "make of the example Makefile: $(cat make.log)"
    [[ -s image.bin && -s idblock.img ]] || fail "make wrote no image.bin or idblock.img"
    # --quiet: a build that goes well prints nothing.
    [[ ! -s make.log ]] || fail "make of the example Makefile printed: $(cat make.log)"
    # build.d names what build.ini names: touching boot_v2.bin, which only
    # build.ini names, makes make run again, and then there is nothing to do.
    make -q VORLINK="$vorlink" || fail "a second make would run again"
    touch boot_v2.bin
    make -q VORLINK="$vorlink" && fail "make does not see a change to boot_v2.bin, named only in build.ini"
    cp idblock.img before.img
    make -s VORLINK="$vorlink" >make.log 2>&1 || fail "make after touching boot_v2.bin: $(cat make.log)"
    [[ idblock.img -nt before.img ]] || fail "make after touching boot_v2.bin did not build idblock.img again"
    make -q VORLINK="$vorlink" || fail "make would run again after the rebuild"
    rm before.img
    if [[ $WITH == inspect ]]; then
        # SOURCE_DATE_EPOCH is honoured: a later pack gives the same bytes.
        cp image.bin first.bin
        sleep 1
        make -s clean && make -s VORLINK="$vorlink" >make.log 2>&1 || fail "second make: $(cat make.log)"
        cmp -s first.bin image.bin || fail "two makes with one SOURCE_DATE_EPOCH differ"
    fi
    # A pack that fails never leaves an image that make takes as up to date.
    rm FlashData.bin && mkdir FlashData.bin
    make -s VORLINK="$vorlink" >make.log 2>&1 && fail "make with an unreadable input succeeded"
    make -q VORLINK="$vorlink" image.bin && fail "a failed pack left image.bin up to date"
else
    echo "make not installed: example Makefile not run"
fi

# The manual page and the completion are found from the prefix.
if command -v man >/dev/null; then
    page=$(MANPATH="$prefix/share/man" man -w vorlink 2>/dev/null)
    [[ $page == "$prefix/share/man/man1/vorlink.1"* ]] || fail "man -w vorlink gives '$page'"
fi
helpers=/usr/share/bash-completion/bash_completion
if [[ -r $helpers ]]; then
    for tool in vorlink ${WITH:+vorlink-inspect vorlink-write}; do
        loaded=$(XDG_DATA_DIRS="$prefix/share" PATH="$prefix/bin:$PATH" bash -c \
            ". $helpers; __load_completion $tool; complete -p $tool" 2>&1)
        [[ $loaded == *"-F _${tool//-/_} $tool" ]] || fail "bash-completion does not load $tool's completion: $loaded"
    done
fi

if [[ $WITH == inspect ]]; then
    "$prefix/bin/vorlink-inspect" --version >/dev/null || fail "installed vorlink-inspect --version failed"
    rm -rf FlashData.bin && ./make-inputs.sh && "$vorlink" build.ini >/dev/null
    out=$("$prefix/bin/vorlink-inspect" verify image.bin 2>&1) ||
        fail "installed vorlink-inspect verify: status $?, output: $out"
    # The writer puts the image on a card image; the inspector finds it there.
    truncate -s 16M card.img
    out=$("$prefix/bin/vorlink-write" --sector 64 image.bin card.img 2>&1) ||
        fail "installed vorlink-write: status $?, output: $out"
    out=$("$prefix/bin/vorlink-inspect" verify --sector 64 card.img 2>&1) ||
        fail "verify of the written card: status $?, output: $out"
fi

if ((failures)); then
    echo "$failures install check(s) failed"
    exit 1
fi
echo "install tree: all checks passed"
