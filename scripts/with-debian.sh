#!/usr/bin/env bash
# Runs commands on Debian 13 ("trixie"): in a root of its own built with
# debootstrap, where this checkout is copied, built and tested.
#
# Usage:
#   scripts/with-debian13.sh --prepare    builds the root (or reuses it),
#                                         copies the checkout in and builds it
#   scripts/with-debian13.sh command args...
#                                         runs the command in the copy, e.g.
#     scripts/with-debian13.sh scripts/with-sway.sh --nested node --test tests/e2e/wayland-sway.test.mjs
#
# Needs root (debootstrap, chroot, mount; through sudo when not run as
# root) and the debootstrap package
# (scripts/setup.sh test installs it). The root lives outside the clone, in
# $GLOWHALO_DEBIAN13_ROOT (default /var/cache/glowhalo-tests/debian13), and
# is reused while the packages scripts/setup.sh test wants stay the same; it
# is topped up when packages are added and built afresh when some are taken
# away (or when building it was cut short). Its packages come from the
# Debian archive this machine's apt uses.
#
# The checkout (without build/, build-asan/, node_modules/ and .git) goes to
# /srv/glowhalo-<hash of its path> in the root, where --prepare runs
# scripts/setup.sh test, npm ci (with this machine's CA certificates) and
# scripts/build.sh. A command runs there as root with PATH, HOME, LANG, TERM
# and CI passed on, with /proc, /sys, /dev, /dev/pts, /tmp bound in and a
# tmpfs on /dev/shm (a compositor running as another user allocates its
# buffers there), all unmounted again however the command ends. One run at a
# time uses a root (a lock next to it).
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)

root="${GLOWHALO_DEBIAN13_ROOT:-/var/cache/glowhalo-tests/debian13}"
suite=trixie
[[ "$root" == /?*/?* ]] || { echo "with-debian13: GLOWHALO_DEBIAN13_ROOT wants a folder of its own, two levels down at least, not '$root'" >&2; exit 2; }
root="${root%/}"

die() { echo "with-debian13: $*" >&2; exit 1; }

prepare=""
if [[ "${1:-}" == --prepare ]]; then prepare=1; shift; fi
[[ -n "$prepare" || $# -gt 0 ]] || { echo "usage: $0 --prepare | command args..." >&2; exit 2; }
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null 2>&1 || die "needs root or sudo (debootstrap, chroot and mount)"
  exec sudo --preserve-env=CI,TERM,GLOWHALO_DEBIAN13_ROOT "$0" ${prepare:+--prepare} "$@"
fi
for tool in debootstrap chroot mount umount mountpoint flock; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh test installs debootstrap)"
done

copy="/srv/glowhalo-$(printf '%s' "$checkout" | sha256sum | cut -c1-12)"
mkdir -p "$(dirname "$root")"
exec {lock}>"$root.lock"
flock -w 3600 "$lock" || die "another run holds $root.lock"

# --------------------------------------------------------------- mounts

# The mounts below the root, deepest first.
mounted_below_root() {
  awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/self/mounts | sort -r
}

unmount_all() {
  local m
  for m in $(mounted_below_root); do
    umount "$m" 2>/dev/null || umount -l "$m" || echo "with-debian13: could not unmount $m" >&2
  done
}

mount_all() {
  unmount_all  # what a run that was killed left behind
  local d
  for d in proc sys dev dev/pts tmp; do
    mkdir -p "$root/$d"
    mount --bind "/$d" "$root/$d"
    mount --make-private "$root/$d"  # what is mounted below it stays in the root
  done
  mkdir -p "$root/dev/shm"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
}
trap unmount_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# in_root COMMAND... : runs a command in the root, in the copy when it is
# there, with a small known environment.
in_root() {
  local dir=/
  [[ -d "$root$copy" ]] && dir="$copy"
  chroot "$root" /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    TERM="${TERM:-dumb}" ${CI:+CI="$CI"} NODE_EXTRA_CA_CERTS=/etc/ssl/host-ca-certificates.crt \
    DEBIAN_FRONTEND=noninteractive \
    /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$dir" "$@" {lock}>&-
  # (the lock is not handed on: a daemon left behind would hold it)
}

# ------------------------------------------------------------ running

if [[ -z "$prepare" ]]; then
  [[ -f "$root/.prepared$copy" ]] ||
    die "no prepared copy of this checkout in $root: run scripts/with-debian13.sh --prepare first"
  mount_all
  set +e
  in_root "$@"
  rc=$?
  set -e
  exit $rc
fi

# ---------------------------------------------------------- the root

# The archive this machine's apt uses: the first deb source, in deb822 or
# one-line form, that is not the security archive.
archive_of() {
  local want="$1"
  # deb822: one paragraph a source.
  cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk -v want="$want" 'BEGIN { RS = "" } {
      uri = ""; suites = ""; types = ""
      n = split($0, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (lines[i] ~ /^URIs:/) { split(lines[i], f, /[ \t]+/); uri = f[2] }
        if (lines[i] ~ /^Suites:/) suites = lines[i]
        if (lines[i] ~ /^Types:/) types = lines[i]
      }
      if (uri != "" && types ~ /[ \t]deb([ \t]|$)/ && (suites ~ /-security/) == (want == "security")) print uri
    }' || true
  # one-line form
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk -v want="$want" '$1 == "deb" {
      i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      if (($(i + 1) ~ /-security/) == (want == "security")) print $i
    }' || true
}
mirror=$(archive_of main | head -1)
security=$(archive_of security | head -1)
[[ -n "$mirror" ]] || die "found no Debian archive in /etc/apt/sources.list{,.d}"
[[ -n "$security" ]] || security="${mirror%/}-security"

wanted=$(scripts/setup.sh --list test | sort)
stamp="$root/.glowhalo-packages"

build_root() {
  echo "with-debian13: building a Debian 13 root in $root from $mirror"
  local leftover
  leftover=$(mounted_below_root)
  [[ -z "$leftover" ]] || die "will not remove $root: still mounted: $leftover"
  rm -rf --one-file-system "$root"
  debootstrap --variant=minbase "$suite" "$root" "$mirror"
  printf 'deb %s %s main\ndeb %s %s-updates main\ndeb %s %s-security main\n' \
    "$mirror" "$suite" "$mirror" "$suite" "$security" "$suite" >"$root/etc/apt/sources.list"
  # No services started by the packages installed.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  # dpkg without a sync after each file: a root cut short is topped up or
  # built again (the stamp is written last), and installing its packages
  # takes a fraction of the time.
  echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/glowhalo-unsafe-io"
}

started=$SECONDS
if [[ ! -f "$stamp" ]]; then
  build_root
elif [[ "$(cat "$stamp")" != "$wanted" ]] && [[ -n "$(comm -23 "$stamp" <(printf '%s\n' "$wanted"))" ]]; then
  echo "with-debian13: packages were taken off the list: building the root afresh"
  build_root
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/etc/ssl"
cp -L /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/host-ca-certificates.crt" ||
  die "no CA certificates at /etc/ssl/certs/ca-certificates.crt (npm ci needs them)"
mount_all

if [[ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]]; then
  # scripts/setup.sh wants dpkg-query and apt-get, both in minbase; it runs
  # from a copy of itself, before the checkout is there.
  cp scripts/setup.sh "$root/root/setup.sh"
  in_root apt-get update -q
  in_root bash /root/setup.sh test
  printf '%s\n' "$wanted" >"$stamp"
fi
echo "with-debian13: root ready in $((SECONDS - started)) s"

# ------------------------------------------------------ the checkout

started=$SECONDS
rm -f "$root/.prepared$copy"
mkdir -p "$root$copy"
# Everything but the build and node_modules from before goes.
find "$root$copy" -mindepth 1 -maxdepth 1 ! -name build ! -name node_modules -exec rm -rf {} +
tar -C "$checkout" --exclude=./build --exclude=./build-asan --exclude=./node_modules --exclude=./.git -cf - . |
  tar -C "$root$copy" -xf -
in_root bash scripts/setup.sh test  # nothing to do unless this checkout wants more than the stamp says
in_root npm ci --no-audit --no-fund --loglevel=error
in_root nice -n 10 scripts/build.sh
mkdir -p "$(dirname "$root/.prepared$copy")"
touch "$root/.prepared$copy"
echo "with-debian13: checkout copied and built in $((SECONDS - started)) s"
