#!/usr/bin/env bash
# Builds the Debian package and checks it.
#   scripts/package.sh   Release build in build-package/, with Debian's
#                        hardening flags; writes build-package/foldwise_*.deb
# The checks: Depends names the package of every shared library the programs
# link (as dpkg-shlibdeps computed it), the Debian changelog and the AppStream
# record are for this version, the desktop entry and the AppStream record validate, the programs
# search no library relative to the current directory, and lintian finds no
# error or warning (the tags overridden in the package give their reasons).
# When a check fails the package is removed, so that no package is left that
# failed them.
set -Eeuo pipefail  # -E: the ERR trap below also fires inside fail()
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
build=build-package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFOLDWISE_WERROR=ON -DBUILD_TESTING=OFF
cmake --build "$build" -j "$(nproc)"

rm -f "$build"/foldwise_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/foldwise_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "package.sh: cpack wrote no package" >&2; exit 1; }
trap 'echo "package.sh: check failed; $deb removed" >&2; rm -f "$deb"' ERR
fail() { echo "package.sh: $*" >&2; false; }

echo "== Depends"
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends"
names=" $(echo "$depends" | sed 's/([^)]*)//g; s/[,|]/ /g') "
for program in "$build"/app/foldwise "$build"/cli/dirsize; do
  for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    # dpkg -S prints "package[:arch][, package...]: path" for every match.
    owners=$(dpkg-query -S "*/$soname" 2>/dev/null |
      awk -F': ' -v s="/$soname" 'substr($2, length($2) - length(s) + 1) == s {
        n = split($1, p, ", "); for (i = 1; i <= n; i++) { sub(/:.*/, "", p[i]); print p[i] } }' | sort -u || true)
    [ -n "$owners" ] || fail "no installed package holds $soname, which $program links"
    found=""
    for owner in $owners; do
      [[ $names == *" $owner "* ]] && found=$owner
    done
    [ -n "$found" ] || fail "Depends lacks the package of $soname ($owners), which $program links"
    echo "$(basename "$program"): $soname from $found"
  done
done

echo "== Contents"
contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$deb" "$contents"
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(dpkg-parsechangelog -l "$contents/usr/share/doc/foldwise/changelog.Debian.gz" -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "the Debian changelog's latest entry is $changelog_version, the package is $version (add an entry to resources/debian/changelog)"
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$contents"/usr/share/metainfo/*.metainfo.xml | head -n 1)
[ "$release" = "${version%-*}" ] ||
  fail "the AppStream record's latest release is $release, the program is ${version%-*} (resources/*.metainfo.xml)"
desktop-file-validate "$contents"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$contents"/usr/share/metainfo/*.metainfo.xml
cmake -P tests/check_run_path.cmake "$contents/usr/bin/foldwise" "$contents/usr/bin/dirsize" \
  "$build/app/foldwise" "$build/cli/dirsize"

echo "== lintian"
# One run shows every tag, the overridden ones too (with their reasons);
# an error or a warning that is not overridden fails the check.
report=$(lintian --display-info --show-overrides --fail-on none "$deb")
echo "$report"
if grep -q '^[EW]: ' <<<"$report"; then
  fail "lintian reports errors or warnings that are not overridden"
fi
echo "package.sh: $deb passed every check"
