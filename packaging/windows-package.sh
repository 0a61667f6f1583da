#!/bin/sh
# Makes clothing-VERSION-win64.zip from the Windows build: the program (linked stripped), the
# README's part for users as README.txt and the licence as LICENSE.txt, both with CR LF line
# ends, each file of a fixed mode and dated EPOCH, so that one commit gives the same bytes every
# build.
# usage: windows-package.sh SOURCE-FOLDER WINDOWS-BUILD-FOLDER VERSION EPOCH
set -eu
src=$1 build=$2 version=$3 epoch=$4
command -v zip >/dev/null || { echo "zip is not installed"; exit 1; }
name=clothing-$version-win64
stage=$build/$name
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage"
cp "$build/clothing.exe" "$stage/clothing.exe"
# What the README says between its marks for users, as a text a Windows editor shows.
awk '/<!-- for users -->/ { on = 1; next } /<!-- end for users -->/ { on = 0; next } on' "$src/README.md" |
    sed 's/$/\r/' >"$stage/README.txt"
[ -s "$stage/README.txt" ] || { echo "README.md has no part marked for users"; exit 1; }
sed 's/$/\r/' "$src/LICENSE" >"$stage/LICENSE.txt"
chmod 755 "$stage" "$stage/clothing.exe"
chmod 644 "$stage/README.txt" "$stage/LICENSE.txt"
touch -d "@$epoch" "$stage" "$stage"/*
(cd "$build" && TZ=UTC zip -X -D -q -9 "$name.zip" "$name/clothing.exe" "$name/README.txt" "$name/LICENSE.txt")
rm -rf "$stage"
echo "$build/$name.zip"
