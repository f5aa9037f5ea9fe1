#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The folders of src/ are layers (src/README.md): a file may include headers
# of its own folder and of the folders below it, never of one above or
# beside it. The tests of a folder (tests/<folder>/) keep the same rule, with
# the shared test support beside it. Fails on every #include "folder/..."
# that breaks the rule; then shows on a copy of the tree, with one include
# pointing up in src/ and one in tests/, that it would.
#   layers_test.sh SOURCE_DIR
set -uo pipefail
SRC=$1

# What each folder may include: itself and the folders below it.
declare -A may=(
    [util]="util"
    [digest]="digest util"
    [ini]="ini util"
    [loader]="loader digest util"
    [idblock]="idblock loader digest util"
    [inspect]="inspect idblock loader digest util"
    [writer]="writer inspect idblock loader digest util"
    [cli]="cli writer inspect idblock loader ini digest util"
)

# Prints one line per include in folder dir (of layer folder, with the extra
# folders it may also use) that points up or beside; status 1 if any.
check_folder()
{
    local root=$1 dir=$2 folder=$3 extra=$4 bad=0 file used
    while IFS=: read -r file used; do
        [[ " ${may[$folder]} $extra " == *" $used "* ]] && continue
        echo "${file#"$root"/}: includes $used/, above or beside $folder/"
        bad=1
    done < <(grep -o '^#include "[a-z_]*/' "$dir"*.h "$dir"*.cpp 2>/dev/null |
        sed 's|:#include "\([a-z_]*\)/$|:\1|')
    return $bad
}

# Prints one line per include that points up or beside; status 1 if any.
check_tree()
{
    local root=$1 bad=0 dir folder
    for dir in "$root"/src/*/; do
        folder=$(basename "$dir")
        if [[ -z ${may[$folder]+set} ]]; then
            echo "src/$folder: a folder the layers do not name (add it to src/README.md and this test)"
            bad=1
            continue
        fi
        check_folder "$root" "$dir" "$folder" "" || bad=1
        # A folder's subfolders belong to its layer (cli/: the two front ends).
        local sub
        for sub in "$dir"*/; do
            [[ -d $sub ]] && { check_folder "$root" "$sub" "$folder" "" || bad=1; }
        done
    done
    # The front ends share only what lies directly in cli/.
    local hit front other
    for front in vorlink inspect write; do
        for other in vorlink inspect write; do
            [[ $front == "$other" ]] && continue
            while IFS= read -r hit; do
                echo "${hit#"$root"/}: one front end includes another"
                bad=1
            done < <(grep -H "^#include \"cli/$other/" "$root"/src/cli/$front/*.{h,cpp} 2>/dev/null)
        done
    done
    # The tests of a layer, with the shared test support beside them.
    for dir in "$root"/tests/*/; do
        folder=$(basename "$dir")
        [[ -n ${may[$folder]+set} ]] || continue
        check_folder "$root" "$dir" "$folder" support || bad=1
    done
    return $bad
}

# The layers below cli/ print nothing: they answer with values and tell
# their progress through the Progress they are given. Prints one line per
# place that writes to the standard streams; status 1 if any.
check_silent()
{
    local root=$1 bad=0 hit
    while IFS= read -r hit; do
        echo "${hit#"$root"/}: prints below cli/"
        bad=1
    done < <(grep -nE '\bstd::(cout|cerr|clog)\b|\b(stdout|stderr)\b|(^|[^n])printf\(|\bputs\(|\bputchar\(|\bsay\(' \
        "$root"/src/{util,digest,ini,loader,idblock,inspect,writer}/*.{h,cpp} 2>/dev/null | grep -vE ':[0-9]+:\s*//')
    return $bad
}

failures=0
if ! check_tree "$SRC"; then
    echo "FAIL: includes that point up the layers"
    failures=1
fi

if ! check_silent "$SRC"; then
    echo "FAIL: printing below cli/"
    failures=1
fi

# The check catches an include that points up: util/ including cli/.
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r "$SRC/src" "$copy/src"
mkdir "$copy/tests"
cp -r "$SRC/tests/idblock" "$copy/tests/idblock"
printf '#include "cli/vorlink/commands.h"\n' >>"$copy/src/util/text.h"
printf '#include "cli/vorlink/words.h"\n' >>"$copy/src/cli/inspect/view.h"
printf '#include "inspect/report.h"\n' >>"$copy/tests/idblock/layout_test.cpp"
check_tree "$copy" >"$copy/found" && echo "FAIL: no upward include was caught"
for want in 'src/util/text.h: includes cli/, above or beside util/' \
    'src/cli/inspect/view.h:#include "cli/vorlink/words.h": one front end includes another' \
    'tests/idblock/layout_test.cpp: includes inspect/, above or beside idblock/'; do
    if ! grep -qF "$want" "$copy/found"; then
        echo "FAIL: not reported: $want (found: $(cat "$copy/found"))"
        failures=1
    fi
done

# And a line printed below cli/.
printf 'inline void shout() { std::fputs("x", stdout); }\n' >>"$copy/src/loader/format.h"
check_silent "$copy" >"$copy/printing"
if ! grep -qF 'src/loader/format.h:' "$copy/printing"; then
    echo "FAIL: printing in loader/ was not reported"
    failures=1
fi

((failures == 0)) && echo "layers: every include points down, nothing below cli/ prints"
exit $failures
