# SPDX-License-Identifier: MIT
# Shared by the install tests: what the tool's own sources say its command
# line is (the manual pages and the shell completion are checked against it),
# and the installed tree. Source this file with SRC set to the source tree.

# The long option names of one command ("pack", "unpack" or "idb"), one a line.
source_long_options()
{
    sed -n 's/^ *{"\([^"]*\)", *[a-z_]*argument, *nullptr, *\('"'"'.'"'"'\|k[A-Za-z]*Option\)},.*/\1/p' \
        "$SRC/src/cli/vorlink/$1.cpp"
}

# The short options of one command, "-c" style, one a line.
source_short_options()
{
    sed -n 's/^ *{"[^"]*", *[a-z_]*argument, *nullptr, *'"'"'\(.\)'"'"'},.*/-\1/p' \
        "$SRC/src/cli/vorlink/$1.cpp"
}

# The chip names of the packer's table, one a line.
source_chip_names()
{
    grep -oh '{"-Q[XY][A-Z0-9]*", *0x[0-9A-Fa-f]*}' "$SRC"/src/loader/*.cpp |
        sed 's/{"\([^"]*\)".*/\1/' | sort -u
}

# The installed tree, files and links relative to the prefix, sorted; with
# "inspect" as $1 the inspector's and the writer's files too.
expected_tree()
{
    {
        printf '%s\n' bin/vorlink \
            share/bash-completion/completions/vorlink \
            share/doc/vorlink/README.md \
            share/doc/vorlink/docs/build-systems.md \
            share/doc/vorlink/docs/building.md \
            share/doc/vorlink/docs/format.md \
            share/doc/vorlink/docs/inspect.md \
            share/doc/vorlink/docs/usage.md \
            share/doc/vorlink/examples/Makefile \
            share/doc/vorlink/examples/build.ini \
            share/doc/vorlink/examples/make-inputs.sh \
            share/man/man1/vorlink.1 \
            share/zsh/site-functions/_vorlink
        if [[ ${1-} == inspect ]]; then
            printf '%s\n' bin/vorlink-inspect \
                share/bash-completion/completions/vorlink-inspect \
                share/doc/vorlink/vorlink-inspect.schema.json \
                share/man/man1/vorlink-inspect.1 \
                share/zsh/site-functions/_vorlink-inspect \
                bin/vorlink-write \
                share/bash-completion/completions/vorlink-write \
                share/doc/vorlink/vorlink-write.schema.json \
                share/man/man1/vorlink-write.1 \
                share/zsh/site-functions/_vorlink-write
        fi
    } | LC_ALL=C sort
}

# Files and links under a directory, relative to it, sorted.
tree_of()
{
    (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}
