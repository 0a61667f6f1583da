#!/bin/sh
# Makes clothing-VERSION-win64.zip from the Windows build: the program (linked stripped), a
# README of its own for Windows users as README.txt and the licence as LICENSE.txt, both with CR
# LF line ends, each file of a fixed mode and dated EPOCH, so that one commit gives the same bytes
# every build.
# usage: windows-package.sh SOURCE-FOLDER WINDOWS-BUILD-FOLDER VERSION EPOCH
set -eu
src=$1 build=$2 version=$3 epoch=$4
command -v zip >/dev/null || { echo "zip is not installed"; exit 1; }
name=clothing-$version-win64
stage=$build/$name
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage"
cp "$build/clothing.exe" "$stage/clothing.exe"
# The address for problems is the one the build puts in --help.
report=$(sed -n 's/^CLOTHING_REPORT:STRING=//p' "$build/CMakeCache.txt")
[ -n "$report" ] || { echo "$build/CMakeCache.txt names no CLOTHING_REPORT"; exit 1; }
sed -e "s/@VERSION@/$version/g" -e "s|@REPORT@|$report|g" -e 's/$/\r/' "$src/packaging/README.txt" >"$stage/README.txt"
sed 's/$/\r/' "$src/LICENSE" >"$stage/LICENSE.txt"
chmod 755 "$stage" "$stage/clothing.exe"
chmod 644 "$stage/README.txt" "$stage/LICENSE.txt"
touch -d "@$epoch" "$stage" "$stage"/*
(cd "$build" && TZ=UTC zip -X -D -q -9 "$name.zip" "$name/clothing.exe" "$name/README.txt" "$name/LICENSE.txt")
rm -rf "$stage"
echo "$build/$name.zip"
