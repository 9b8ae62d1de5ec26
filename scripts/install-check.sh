#!/usr/bin/env bash
# The install check, run by hand as root (not by CI): installs the package
# into a fresh minimal Debian 12 and tries it there.
#   scripts/install-check.sh [PACKAGE.deb]   (default: build-package/foldwise_*.deb)
# FOLDWISE_CHECK_ROOT names the folder of the fresh system (default
# /tmp/foldwise-install-check, outside the source tree); a pristine
# debootstrap --variant=minbase bookworm is kept in "$FOLDWISE_CHECK_ROOT-base"
# and copied for every run, so only the first run downloads it.
# Steps: apt-get install the package with no recommended packages (so the
# Depends alone must suffice); dirsize --version and a sizing; man dirsize and
# man foldwise (man-db added, as a user who reads manuals has it); foldwise
# under Xvfb, then the desktop entry launched by gio on a folder, each with a
# screenshot; the launched process must be foldwise with the folder as its
# argument. The screenshots are written to the current folder.
set -euo pipefail
shots=$PWD
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "install-check.sh: run as root (debootstrap, chroot)" >&2; exit 2; }

deb=${1:-$(ls build-package/foldwise_*.deb 2>/dev/null | head -n 1 || true)}
[ -f "$deb" ] || { echo "install-check.sh: no package; run scripts/package.sh first" >&2; exit 2; }
root=${FOLDWISE_CHECK_ROOT:-/tmp/foldwise-install-check}
base=$root-base

mounted() { grep -q " $(realpath -m "$1")[ /]" /proc/mounts; }
# The processes running inside the check's root, optionally only those of
# one name: this script's, never the host's.
in_root_pids() {
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$(readlink "$dir/root" 2>/dev/null)" = "$(realpath "$root")" ] || continue
    [ -z "${1:-}" ] || [ "$(cat "$dir/comm" 2>/dev/null)" = "$1" ] || continue
    echo "$pid"
  done
  return 0
}
cleanup() {
  [ -d "$root" ] || return 0
  local pids
  pids=$(in_root_pids)
  [ -z "$pids" ] || { kill $pids 2>/dev/null || true; sleep 1; }
  for m in dev/pts proc; do
    if mounted "$root/$m"; then umount "$root/$m"; fi
  done
  return 0
}
trap cleanup EXIT

if [ ! -x "$base/usr/bin/apt-get" ]; then
  echo "== debootstrap --variant=minbase bookworm $base"
  debootstrap --variant=minbase bookworm "$base" http://deb.debian.org/debian
fi
if [ -e "$root" ]; then
  # Never delete through a mount point into the host.
  mounted "$root" && { echo "install-check.sh: something is still mounted under $root" >&2; exit 1; }
  rm -rf "$root"
fi
cp -a "$base" "$root"
# A fresh Debian 12 as installed has the security and stable updates too.
cat > "$root/etc/apt/sources.list" <<'EOF'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
clean_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8)
in_root() { chroot "$root" "${clean_env[@]}" "$@"; }

echo "== apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
in_root apt-get update -q
in_root env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "./tmp/$(basename "$deb")"

echo "== dirsize"
in_root dirsize --version
in_root dirsize --levels 1 /usr/share/doc/foldwise

echo "== man"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends man-db >/dev/null
in_root env MANWIDTH=80 man dirsize | sed -n 1,20p  # reads to the end: no SIGPIPE under pipefail
in_root env MANWIDTH=80 man foldwise | sed -n 1,12p

echo "== foldwise under Xvfb"
in_root env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends xvfb x11-apps libglib2.0-bin >/dev/null
# A display number no X server on this machine uses: the chroot shares the
# host's abstract socket names.
display=150
while grep -q "/tmp/.X11-unix/X$display\$" /proc/net/unix; do display=$((display + 1)); done
chroot "$root" "${clean_env[@]}" Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp &
for _ in $(seq 50); do [ -S "$root/tmp/.X11-unix/X$display" ] && break; sleep 0.2; done

shoot() {
  in_root env DISPLAY=":$display" xwd -root -silent > "$root/tmp/shot.xwd"
  convert "$root/tmp/shot.xwd" "$shots/$1"
  echo "screenshot: $shots/$1"
}

chroot "$root" "${clean_env[@]}" DISPLAY=":$display" foldwise &
app=$!
sleep 4
kill -0 "$app" || { echo "install-check.sh: foldwise did not keep running" >&2; exit 1; }
shoot install-check-foldwise.png
kill "$app"
wait "$app" 2>/dev/null || true

echo "== the desktop entry on a folder"
mkdir -p "$root/srv/sample folder/sub"
head -c 5000 /dev/zero > "$root/srv/sample folder/sub/a.dat"
grep '^Exec=' "$root"/usr/share/applications/*.desktop
in_root env DISPLAY=":$display" gio launch /usr/share/applications/io.kestrava.Foldwise.desktop "/srv/sample folder"
sleep 4
app_pids=$(in_root_pids foldwise)
[ -n "$app_pids" ] || { echo "install-check.sh: the desktop entry started no foldwise" >&2; exit 1; }
for pid in $app_pids; do
  args=$(tr '\0' '|' < "/proc/$pid/cmdline")
  echo "started: $args"
  [ "$args" = "foldwise|/srv/sample folder|" ] ||
    { echo "install-check.sh: foldwise was not given the folder" >&2; exit 1; }
done
shoot install-check-desktop-entry.png
echo "install-check.sh: passed"
