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
    for section in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" NOTES; do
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
    (cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
        fail "cpack: $(cat "$scratch/cpack.log")"
    deb=$scratch/out/clothing_${version}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$scratch/out")"
    contents=$(dpkg-deb -c "$deb")
    echo "$contents" | grep -q ' \./usr/bin/clothing$' || fail "no usr/bin/clothing in: $contents"
    echo "$contents" | grep -q ' \./usr/share/man/man1/clothing\.1\.gz$' || fail "no compressed page in: $contents"
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libstdc++6; do
        echo "$depends" | grep -q "$library" || fail "Depends lacks $library: $depends"
    done
    dpkg-deb -x "$deb" "$scratch/unpacked"
    gzip -t "$scratch/unpacked/usr/share/man/man1/clothing.1.gz" || fail "the page is not gzip"
    [ "$("$scratch/unpacked/usr/bin/clothing" --version)" = "clothing $version" ] || fail "the unpacked program's version"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
