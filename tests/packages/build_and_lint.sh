#!/usr/bin/env bash
# Makes the Debian packages from this build with CPack, checks what they declare, and runs
# lintian on them: any error fails, warnings are shown.
#
# usage: build_and_lint.sh CPACK BUILD_DIR OUT_DIR VERSION
# OUT_DIR is made afresh and receives qd6odbc.deb and qdserver.deb for the installation test.
set -euo pipefail

cpack=$1 build=$2 out=$3 version=$4

fail() { echo "FAILED: $*"; exit 1; }

for tool in lintian dpkg-deb dpkg-shlibdeps file; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh installs it)"
done

rm -rf "$out"
mkdir -p "$out"
"$cpack" --config "$build/CPackConfig.cmake" -B "$out/cpack" >"$out/cpack.log" 2>&1 ||
    fail "cpack failed: $(tail -n 30 "$out/cpack.log")"

for package in qd6odbc qdserver; do
    debs=("$out"/cpack/"${package}"_*.deb)
    [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single $package package"
    mv "${debs[0]}" "$out/$package.deb"
    got=$(dpkg-deb -f "$out/$package.deb" Version)
    [ "$got" = "$version" ] || fail "$package has version $got, the project $version"
done
rm -rf "$out/cpack"

# What each package must declare: package, field, a relation it must hold.
while read -r package field relation; do
    dpkg-deb -f "$out/$package.deb" "$field" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$relation" ||
        fail "$package does not name $relation in $field: $(dpkg-deb -f "$out/$package.deb" "$field")"
done <<'TABLE'
qd6odbc Depends libodbc2
qd6odbc Depends libodbcinst2
qd6odbc Depends odbcinst
qd6odbc Depends libssl3
qd6odbc Suggests libgtk-3-0
qdserver Depends libsqlite3-0
qdserver Depends libssl3
qdserver Depends adduser
TABLE

# Lintian refuses to be quiet about running as root; the packages are our own.
status=0
lintian --fail-on error --tag-display-limit 0 "$out/qd6odbc.deb" "$out/qdserver.deb" \
    >"$out/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$out/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian found errors (status $status)"
echo "packages made and checked: $out/qd6odbc.deb $out/qdserver.deb"
