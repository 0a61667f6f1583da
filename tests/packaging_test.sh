#!/bin/sh
# The manual page, `make install` and `make uninstall`, the Debian package and the Windows
# download, and the paths the documents name, checked from the outside, as a user, a packager or
# a newcomer would.
# usage: packaging_test.sh manpage|install|package|windows|paths SOURCE-FOLDER BUILD-FOLDER VERSION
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
    # As `make package` builds it: an optimised build with Debian's flags, in a tree of its own;
    # and once more in another, a second later, which must give the same bytes.
    for tree in build again; do
        make -C "$src" --no-print-directory package PACKAGEBUILD="$scratch/$tree" >"$scratch/$tree.log" 2>&1 ||
            fail "make package: $(tail -20 "$scratch/$tree.log")"
        sleep 1
    done
    deb=$scratch/build/clothing_${version}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$scratch/build")"
    cmp "$deb" "$scratch/again/$(basename "$deb")" || fail "two builds of one commit gave different packages"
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
windows)
    command -v x86_64-w64-mingw32-g++-posix >/dev/null || skip "MinGW-w64 (g++-mingw-w64-x86-64-posix) is not installed"
    command -v zip >/dev/null || skip "zip is not installed"
    # As `make windows-package` makes it, twice in trees of their own, a second apart.
    zip=clothing-$version-win64.zip
    for tree in one two; do
        make -C "$src" --no-print-directory windows-package WINBUILD="$scratch/$tree" >"$scratch/$tree.log" 2>&1 ||
            fail "make windows-package: $(tail -20 "$scratch/$tree.log")"
        sleep 1
    done
    [ -f "$scratch/one/$zip" ] || fail "no $zip: $(ls "$scratch/one")"
    cmp "$scratch/one/$zip" "$scratch/two/$zip" || fail "two builds of one commit gave different downloads"
    mkdir "$scratch/unpacked"
    (cd "$scratch/unpacked" && cmake -E tar xf "$scratch/one/$zip") || fail "the zip does not unpack"
    dir=$scratch/unpacked/clothing-$version-win64
    for file in clothing.exe README.txt LICENSE.txt; do
        [ -f "$dir/$file" ] || fail "no $file in the zip"
    done
    # Text a Windows editor shows: every line ends in CR LF.
    for file in README.txt LICENSE.txt; do
        [ "$(tr -cd '\n' <"$dir/$file" | wc -c)" = "$(tr -cd '\r' <"$dir/$file" | wc -c)" ] || fail "$file has lines without CR LF"
    done
    grep -q "MIT" "$dir/LICENSE.txt" || fail "LICENSE.txt is not the licence"
    readme=$(tr -d '\r' <"$dir/README.txt")
    # Plain text as Notepad shows it: no Markdown, and a blank line before every underlined heading.
    markdown=$(printf '%s\n' "$readme" | grep -nE '`|^#|^\*\*|\]\(|<!--|^ {0,3}[-*] ' || true)
    [ -z "$markdown" ] || fail "README.txt holds Markdown: $markdown"
    crowded=$(printf '%s\n' "$readme" | awk '/^(-+|=+)$/ && NR > 2 && before != "" { print NR - 1 ": " heading } { before = heading; heading = $0 }')
    [ -z "$crowded" ] || fail "README.txt has a heading without a blank line before it: $crowded"
    # Commands a Windows user can type: none of Linux's own, the ones cmd and PowerShell need.
    linux=$(printf '%s\n' "$readme" | grep -nE 'man clothing|printf|\| *clothing|\./clothing|make (run|install|test)|sudo|apt-get|chmod|/usr/|LICENSE([^.]|$)' || true)
    [ -z "$linux" ] || fail "README.txt holds what only Linux has: $linux"
    for typed in 'clothing --export stock.csv --bom' '.\clothing' 'clothing --replace stock.csv --encoding=windows-1252' \
        'clothing --import delivery.csv' '--separator=semicolon' CLOTH.dat LICENSE.txt "clothing $version"; do
        printf '%s\n' "$readme" | grep -qF -- "$typed" || fail "README.txt does not say $typed"
    done
    printf '%s\n' "$readme" | grep -q '@[A-Z]*@' && fail "README.txt keeps a placeholder: $(printf '%s\n' "$readme" | grep '@[A-Z]*@')"
    report=$(sed -n 's/^CLOTHING_REPORT:STRING=//p' "$scratch/one/CMakeCache.txt")
    printf '%s\n' "$readme" | grep -qF "$report" || fail "README.txt does not give the address for problems, $report"
    # Every file of the download it names is in the zip.
    for named in $(printf '%s\n' "$readme" | grep -oE '[A-Za-z0-9_.-]+\.(exe|txt)' | sort -u); do
        [ -f "$dir/$named" ] || fail "README.txt names $named, which the zip lacks"
    done
    if ! command -v wine >/dev/null; then
        echo "skipped: Wine is not installed, so the unpacked program was not run"
    else
        export WINEPREFIX="$scratch/wine" WINEDEBUG=-all
        wineboot --init >/dev/null 2>&1
        shown=$(cd "$dir" && wine ./clothing.exe --version 2>/dev/null | tr -d '\r')
        [ "$shown" = "clothing $version" ] || fail "the unpacked program's version: $shown"
        listed=$(cd "$dir" && printf '2\nShirt M Blue 12 350\nn\n1\n6\ny\n' | wine ./clothing.exe 2>/dev/null | tr -d '\r')
        echo "$listed" | grep -q "Clothing Added Successfully!" || fail "the unpacked program did not add: $listed"
        echo "$listed" | grep -q "   Shirt                      M" || fail "the unpacked program did not list: $listed"
        [ "$(wc -c <"$dir/CLOTH.dat")" = 168 ] || fail "CLOTH.dat is not one record"
        wineserver -k >/dev/null 2>&1 || true
    fi
    ;;
paths)
    # Every path of the tree that the README and the documents name is there: a name in backticks
    # that starts with one of the tree's folders, or is one of its files (a {a,b} stands for both).
    cd "$src"
    missing=$(cat README.md doc/*.md | grep -o '`[^`]*`' | tr -d '`' | while read -r path; do
        case $path in
        src/* | tests/* | doc/* | cmake/* | packaging/* | bench/* | .ci/* | Makefile | CMakeLists.txt | LICENSE | README.md) ;;
        *) continue ;;
        esac
        case $path in *' '*) continue ;; esac
        stem=${path%%\{*}
        if [ "$stem" != "$path" ]; then
            rest=${path#*\{}
            for one in $(echo "${rest%%\}*}" | tr ',' ' '); do
                [ -e "$stem$one${rest#*\}}" ] || echo "$stem$one${rest#*\}}"
            done
        else
            [ -e "${path%/}" ] || echo "$path"
        fi
    done)
    [ -z "$missing" ] || fail "named but not in the tree: $(echo $missing)"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
