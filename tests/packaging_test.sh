#!/bin/sh
# The manual page, `make install` and `make uninstall`, and the Debian package, checked from the
# outside, as a user or a packager would.
# usage: packaging_test.sh manpage|install|package SOURCE-FOLDER BUILD-FOLDER VERSION
set -eu
check=$1 src=$2 build=$3 version=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
skip() {
    echo "skipped: $*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    exit 1
}

case $check in
manpage)
    command -v groff >/dev/null || skip "groff is not installed"
    warnings=$(groff -man -ww -z "$build/clothing.1" 2>&1) || fail "groff failed: $warnings"
    [ -z "$warnings" ] || fail "groff warned: $warnings"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES NOTES "REPORTING PROBLEMS" COPYRIGHT; do
        grep -qx "\.SH $section" "$build/clothing.1" || fail "no $section section"
    done
    grep -q "clothing $version" "$build/clothing.1" || fail "the page does not name version $version"
    ;;
install)
    # With DESTDIR, as a packager stages it, and with PREFIX alone.
    for how in "PREFIX=/opt/shop DESTDIR=$scratch/stage" "PREFIX=$scratch/prefix"; do
        eval "$how"
        root=${DESTDIR:-}$PREFIX
        make -C "$src" --no-print-directory install BUILD="$build" $how >/dev/null
        [ -x "$root/bin/clothing" ] || fail "$how: no bin/clothing"
        [ -f "$root/share/man/man1/clothing.1" ] || fail "$how: no share/man/man1/clothing.1"
        [ "$("$root/bin/clothing" --version)" = "clothing $version" ] || fail "$how: the installed program's version"
        make -C "$src" --no-print-directory uninstall BUILD="$build" $how >/dev/null
        [ -z "$(find "$scratch" -type f)" ] || fail "$how: left behind: $(find "$scratch" -type f)"
        unset DESTDIR
    done
    ;;
package)
    command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
    command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps (dpkg-dev) is not installed"
    # As `make package` builds it: an optimised build with Debian's flags, in a tree of its own.
    make -C "$src" --no-print-directory package PACKAGEBUILD="$scratch/build" >"$scratch/build.log" 2>&1 ||
        fail "make package: $(tail -20 "$scratch/build.log")"
    deb=$scratch/build/clothing_${version}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$scratch/build")"
    contents=$(dpkg-deb -c "$deb")
    for file in usr/bin/clothing usr/share/man/man1/clothing.1.gz usr/share/doc/clothing/copyright \
        usr/share/doc/clothing/changelog.gz; do
        echo "$contents" | grep -q " \./$file\$" || fail "no $file in: $contents"
    done
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libstdc++6; do
        echo "$depends" | grep -q "$library" || fail "Depends lacks $library: $depends"
    done
    dpkg-deb -x "$deb" "$scratch/unpacked"
    for file in man/man1/clothing.1.gz doc/clothing/changelog.gz; do
        gzip -t "$scratch/unpacked/usr/share/$file" || fail "$file is not gzip"
    done
    [ "$("$scratch/unpacked/usr/bin/clothing" --version)" = "clothing $version" ] || fail "the unpacked program's version"
    grep -q '^License: Expat$' "$scratch/unpacked/usr/share/doc/clothing/copyright" || fail "the copyright names no licence"

    # lintian, as a distribution runs it: no error and no warning, nor any other tag.
    if command -v lintian >/dev/null; then
        tags=$(lintian -EvIL +pedantic "$deb" 2>/dev/null | grep -v '^N:') || true
        [ -z "$tags" ] || fail "lintian: $tags"
    else
        echo "skipped: lintian is not installed, so the package's tags were not checked"
    fi

    # Installed and removed for real, where this may be done: as root, with no clothing package
    # on the machine already.
    if [ "$(id -u)" != 0 ]; then
        echo "skipped: dpkg -i and dpkg -r need root"
    elif dpkg -s clothing >/dev/null 2>&1; then
        echo "skipped: a clothing package is installed on this machine already"
    else
        dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$scratch/dpkg.log")"
        files=$(dpkg -L clothing)
        [ "$(/usr/bin/clothing --version)" = "clothing $version" ] || { dpkg -r clothing >/dev/null; fail "installed version"; }
        [ -f /usr/share/doc/clothing/copyright ] || { dpkg -r clothing >/dev/null; fail "no installed copyright"; }
        if command -v man >/dev/null; then
            man -l /usr/share/man/man1/clothing.1.gz 2>/dev/null | grep -q "clothing --export" ||
                { dpkg -r clothing >/dev/null; fail "man clothing"; }
        fi
        dpkg -r clothing >"$scratch/dpkg.log" 2>&1 || fail "dpkg -r: $(cat "$scratch/dpkg.log")"
        for f in $files; do
            [ -d "$f" ] || [ ! -e "$f" ] || fail "dpkg -r left $f"
        done
    fi
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
