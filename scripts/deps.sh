#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that a job of this project needs and the
# machine lacks. This is the one list: the README's commands and .ci/run all
# come here.
#
#   scripts/deps.sh [JOB...]     JOB: build (default), test, ci, cross-s390x, cross-aarch64,
#                                deb, deb-arm64
#   scripts/deps.sh --list JOB   prints the packages JOB needs, installed or not
#
#   build          compiler, CMake, the JSON header, libfdisk and libblkid: enough for the release tools
#   test           build + GoogleTest and what the install, manual page,
#                  completion, package and JSON schema tests run, and the
#                  card tools the card tests make cards with, and FUSE for
#                  the file system the tests of a failing card mount
#   ci             test + clang's fuzzer runtime (the fuzz stage)
#   cross-ARCH     the cross compiler and qemu-user for ARCH, and ARCH's
#                  libfdisk and libblkid (with the libraries they link) unpacked below
#                  /opt/vorlink-cross/<triple>, so that the cross build reads
#                  partition tables too
#   deb            test + what the Debian source package is built and checked
#                  with (debhelper; autopkgtest runs its test)
#   deb-arm64      deb + the arm64 cross build of that package: the arm64 C
#                  and C++ libraries (the arm64 architecture is added to
#                  dpkg first) and qemu-user to run what it built
#
# As root it runs apt-get; otherwise it prints the apt-get line to run and
# ends with status 1. Nothing is done when everything is there.
set -euo pipefail

# Libraries of another architecture for the cross builds (cmake/cross-linux.cmake
# looks here). They are unpacked, not installed: util-linux's libraries are
# Multi-Arch: same, so dpkg takes them only at the very version the build
# machine's own have, and the archive does not always carry that version for
# every architecture (security updates come for some architectures only).
cross_libs=/opt/vorlink-cross

# One line a package: the job that first needs it, the package, and how to
# tell it is there (a command on PATH, "|" between commands that will each
# do, a file, a library of the build machine's own architecture, or a file
# of a package unpacked below $cross_libs/<triple>, "unpacked:<triple>/<file>").
# A check rather than a dpkg query, so that tools installed some other way
# count too.
table() {
    cat <<'EOF'
build cmake               cmd:cmake
build make                cmd:make
build g++                 cmd:g++
build nlohmann-json3-dev  file:/usr/include/nlohmann/json.hpp
build libfdisk-dev        native-lib:libfdisk.so
build libblkid-dev        native-lib:libblkid.so
test  libgtest-dev        file:/usr/include/gtest/gtest.h
test  googletest          file:/usr/src/googletest/CMakeLists.txt
test  groff-base          cmd:groff
test  man-db              cmd:man
test  bash-completion     file:/usr/share/bash-completion/bash_completion
test  zsh                 cmd:zsh
test  dpkg-dev            cmd:dpkg-shlibdeps
test  lintian             cmd:lintian
test  python3-jsonschema  file:/usr/lib/python3/dist-packages/jsonschema/__init__.py
test  fdisk               cmd:sfdisk
test  gdisk               cmd:sgdisk
test  e2fsprogs           cmd:mkfs.ext4
test  dosfstools          cmd:mkfs.vfat
test  libfuse3-dev         native-lib:libfuse3.so
test  fuse3               cmd:fusermount3
ci    clang               cmd:clang++
ci    libclang-rt-dev     fuzzer-runtime
cross-s390x   g++-s390x-linux-gnu   cmd:s390x-linux-gnu-g++
cross-s390x   qemu-user-static      cmd:qemu-s390x-static|qemu-s390x
cross-s390x   libfdisk-dev:s390x    unpacked:s390x-linux-gnu/usr/include/libfdisk/libfdisk.h
cross-s390x   libfdisk1:s390x       unpacked:s390x-linux-gnu/usr/lib/s390x-linux-gnu/libfdisk.so.1
cross-s390x   libblkid-dev:s390x    unpacked:s390x-linux-gnu/usr/include/blkid/blkid.h
cross-s390x   libblkid1:s390x       unpacked:s390x-linux-gnu/usr/lib/s390x-linux-gnu/libblkid.so.1
cross-s390x   libuuid1:s390x        unpacked:s390x-linux-gnu/usr/lib/s390x-linux-gnu/libuuid.so.1
cross-aarch64 g++-aarch64-linux-gnu cmd:aarch64-linux-gnu-g++
cross-aarch64 qemu-user-static      cmd:qemu-aarch64-static|qemu-aarch64
cross-aarch64 libfdisk-dev:arm64    unpacked:aarch64-linux-gnu/usr/include/libfdisk/libfdisk.h
cross-aarch64 libfdisk1:arm64       unpacked:aarch64-linux-gnu/usr/lib/aarch64-linux-gnu/libfdisk.so.1
cross-aarch64 libblkid-dev:arm64    unpacked:aarch64-linux-gnu/usr/include/blkid/blkid.h
cross-aarch64 libblkid1:arm64       unpacked:aarch64-linux-gnu/usr/lib/aarch64-linux-gnu/libblkid.so.1
cross-aarch64 libuuid1:arm64        unpacked:aarch64-linux-gnu/usr/lib/aarch64-linux-gnu/libuuid.so.1
deb   debhelper           cmd:dh
deb   autopkgtest         cmd:autopkgtest
deb-arm64 crossbuild-essential-arm64 cmd:aarch64-linux-gnu-g++
deb-arm64 libstdc++-12-dev:arm64     file:/usr/lib/gcc/aarch64-linux-gnu/12/libstdc++.so
deb-arm64 libfdisk-dev:arm64         file:/usr/lib/aarch64-linux-gnu/libfdisk.so
deb-arm64 libblkid-dev:arm64         file:/usr/lib/aarch64-linux-gnu/libblkid.so
deb-arm64 qemu-user-static           cmd:qemu-aarch64-static|qemu-aarch64
EOF
}

# The jobs a job includes.
expand() {
    case "$1" in
    build) echo build ;;
    test) echo build test ;;
    ci) echo build test ci ;;
    cross-s390x | cross-aarch64) echo build test "$1" ;;
    deb) echo build test deb ;;
    deb-arm64) echo build test deb deb-arm64 ;;
    *)
        echo "deps.sh: unknown job '$1' (build, test, ci, cross-s390x, cross-aarch64, deb, deb-arm64)" >&2
        return 2
        ;;
    esac
}

present() {
    case "$1" in
    cmd:*)
        local name
        IFS='|' read -ra names <<<"${1#cmd:}"
        for name in "${names[@]}"; do
            command -v "$name" >/dev/null 2>&1 && return 0
        done
        return 1
        ;;
    file:*) [ -f "${1#file:}" ] ;;
    unpacked:*) [ -f "$cross_libs/${1#unpacked:}" ] ;;
    native-lib:*)
        # The build machine's own library: a header alone may belong to the
        # package of another architecture (the arm64 cross build's).
        local multiarch
        multiarch="$(g++ -print-multiarch 2>/dev/null)" || return 1
        [ -n "$multiarch" ] && [ -f "/usr/lib/$multiarch/${1#native-lib:}" ]
        ;;
    fuzzer-runtime)
        local dir
        dir="$(clang++ --print-runtime-dir 2>/dev/null)" || return 1
        [ -f "$dir/libclang_rt.fuzzer-$(uname -m).a" ]
        ;;
    esac
}

list_only=0
if [ "${1-}" = --list ]; then
    list_only=1
    shift
fi
[ $# -gt 0 ] || set -- build

groups=()
for job in "$@"; do
    read -ra more <<<"$(expand "$job")"
    groups+=("${more[@]}")
done

wanted=()
missing=()
unpack=()          # "<triple> <package>": every unpacked package of the jobs
stale_triples=()   # the triples of which one is missing: all of theirs unpacked anew
while read -r group package check; do
    for g in "${groups[@]}"; do
        [ "$g" = "$group" ] || continue
        wanted+=("$package")
        case "$check" in
        unpacked:*)
            triple="${check#unpacked:}"
            triple="${triple%%/*}"
            unpack+=("$triple $package")
            present "$check" || stale_triples+=("$triple")
            ;;
        *) present "$check" || missing+=("$package") ;;
        esac
        break
    done
done < <(table)

if [ "$list_only" -eq 1 ]; then
    printf '%s\n' "${wanted[@]}" | sort -u
    exit 0
fi
[ "${#missing[@]}" -gt 0 ] || [ "${#stale_triples[@]}" -gt 0 ] || exit 0

mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u | grep -v '^$' || true)
mapfile -t stale_triples < <(printf '%s\n' "${stale_triples[@]}" | sort -u | grep -v '^$' || true)
to_unpack=()
for entry in "${unpack[@]}"; do
    for triple in "${stale_triples[@]}"; do
        [ "${entry%% *}" = "$triple" ] && to_unpack+=("${entry#* }")
    done
done
line="apt-get install -y --no-install-recommends ${missing[*]}"
# Packages of another architecture (name:arch) need that architecture in dpkg,
# those unpacked too (apt-get download fetches only architectures dpkg has).
foreign=()
for package in "${missing[@]}" "${to_unpack[@]}"; do
    case "$package" in
    *:*) foreign+=("${package#*:}") ;;
    esac
done
mapfile -t foreign < <(printf '%s\n' "${foreign[@]}" | sort -u | grep -v '^$' || true)
add_arch=()
for arch in "${foreign[@]}"; do
    dpkg --print-foreign-architectures | grep -qx "$arch" || add_arch+=("$arch")
done
if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; as root, run:"
    if [ "${#to_unpack[@]}" -gt 0 ]; then
        echo "  scripts/deps.sh $*    (it unpacks ${to_unpack[*]} below $cross_libs)"
        exit 1
    fi
    for arch in "${add_arch[@]}"; do echo "  dpkg --add-architecture $arch"; done
    echo "  apt-get update && $line"
    exit 1
fi
for arch in "${add_arch[@]}"; do dpkg --add-architecture "$arch"; done
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
if [ "${#missing[@]}" -gt 0 ]; then
    echo "installing: ${missing[*]}"
    # shellcheck disable=SC2086
    $line
fi

# Each triple's packages unpacked into a new directory that then takes the
# place of the old one, so a directory there is always one whole set.
for triple in "${stale_triples[@]}"; do
    packages=()
    for entry in "${unpack[@]}"; do
        [ "${entry%% *}" = "$triple" ] && packages+=("${entry#* }")
    done
    echo "unpacking into $cross_libs/$triple: ${packages[*]}"
    mkdir -p "$cross_libs"
    scratch="$(mktemp -d "$cross_libs/.$triple.XXXXXX")"
    chmod 755 "$scratch"
    mkdir "$scratch/debs" "$scratch/root"
    chown _apt "$scratch/debs" 2>/dev/null || true  # apt downloads as _apt where it can
    (cd "$scratch/debs" && apt-get download -q "${packages[@]}")
    for deb in "$scratch"/debs/*.deb; do dpkg-deb -x "$deb" "$scratch/root"; done
    rm -rf "${cross_libs:?}/$triple"
    mv "$scratch/root" "$cross_libs/$triple"
    rm -rf "$scratch"
done
