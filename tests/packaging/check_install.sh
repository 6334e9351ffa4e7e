#!/usr/bin/env bash
# `cmake --install` into a prefix of one's own gives bin/gedframes, the manual
# page and the sample, writes nothing outside the prefix, and the installed
# program converts the installed sample exactly as the built one does.
#   check_install.sh CMAKE BUILD_DIR VERSION BUILT_PROGRAM SOURCE_DIR
#
# Run as root, the install itself is done as the user nobody whenever nobody
# can read the build and source trees, so that a rule that needs root rights
# fails here. The build tree is root's then, so nobody is given write access
# to its install manifest alone for that run, as a user who built the tree
# has it.
set -euo pipefail
cmake=$1 build=$2 version=$3 built_program=$4 source=$5

fail=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}

tmp=$(mktemp -d)
manifest=$build/install_manifest.txt
manifest_mode=
cleanup() {
  [ -n "$manifest_mode" ] && chmod "$manifest_mode" "$manifest"
  rm -rf "$tmp"
}
trap cleanup EXIT
chmod 755 "$tmp"
# A space in the prefix catches unquoted paths in the install rules.
home=$tmp/home
prefix="$home/my prefix"
mkdir "$home"

as_user=()
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  nobody=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
  if "${nobody[@]}" test -r "$build/cmake_install.cmake" -a -r "$source/docs/gedframes.1" \
                         -a -r "$source/samples/family.ged" -a -x "$build/gedframes"; then
    as_user=("${nobody[@]}")
    chown nobody "$home"
    touch "$manifest"
    manifest_mode=$(stat -c %a "$manifest")
    chmod o+w "$manifest"
  else
    echo "note: nobody cannot read $build; installing as root"
  fi
fi
echo "installing as $("${as_user[@]}" id -un) into $prefix"

"${as_user[@]}" "$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || {
  echo "FAIL: cmake --install:"; cat "$tmp/install.log"; exit 1
}

# What lands where.
check "bin/gedframes is an executable" test -f "$prefix/bin/gedframes" -a -x "$prefix/bin/gedframes"
check "the manual page is share/man/man1/gedframes.1" test -f "$prefix/share/man/man1/gedframes.1"
check "the sample is share/doc/gedframes/family.ged" \
  cmp -s "$prefix/share/doc/gedframes/family.ged" "$source/samples/family.ged"
check "the installed manual page names gedframes $version" \
  grep -q "^\.TH GEDFRAMES 1 [^ ]* \"gedframes $version\"" "$prefix/share/man/man1/gedframes.1"
outside=$(grep -v -F "$prefix/" "$manifest" || true)
check "nothing is installed outside the prefix: $outside" test -z "$outside"
check "the manifest lists the three files" test "$(grep -c . "$manifest")" = 3

# The installed program converts the installed sample; the pages are those of
# the built program, byte for byte.
convert() {  # convert PROGRAM DIRECTORY [AS USER]
  local program=$1 dir=$2; shift 2
  mkdir "$dir"
  [ $# -gt 0 ] && chown nobody "$dir"
  (cd "$dir" && printf '%s\nSMIT\n' "$prefix/share/doc/gedframes/family.ged" |
     "$@" "$program" >console.txt)
}
status=0
convert "$prefix/bin/gedframes" "$tmp/installed" "${as_user[@]}" || status=$?
convert "$built_program" "$tmp/built" || true
check "the installed program exits 0, not $status" test "$status" = 0
check "the first console line is 'Version $version'" \
  test "$(head -n 1 "$tmp/installed/console.txt")" = "Version $version"
for page in mai per huw nam exp; do
  check "SMIT_$page.htm is written" test -s "$tmp/installed/SMIT_$page.htm"
  check "SMIT_$page.htm is that of the built program" \
    cmp -s "$tmp/installed/SMIT_$page.htm" "$tmp/built/SMIT_$page.htm"
done
check "the console output is that of the built program" \
  cmp -s "$tmp/installed/console.txt" "$tmp/built/console.txt"
persons=$(grep -c '^0 @[^@]*@ INDI' "$source/samples/family.ged")
check "every one of the $persons individuals has an anchor in the persons page" \
  test "$(grep -c '^<A NAME="@I[0-9]*@"></A>$' "$tmp/installed/SMIT_per.htm")" = "$persons"
check "every one of the $persons names has a link in the names page" \
  test "$(grep -c '^\(<H6>\)\?<A HREF="SMIT_per.htm#@I[0-9]*@" TARGET="Personen">' \
          "$tmp/installed/SMIT_nam.htm")" = "$persons"

[ "$fail" = 0 ] && echo "Installed into a prefix of its own; the installed program converts the sample"
exit "$fail"
