#!/usr/bin/env bash
# Runs commands on another Debian release: Debian 13 ("trixie") or Debian
# unstable ("sid"), in a root of its own built with debootstrap, where this
# checkout is copied, built and tested.
#
# Usage:
#   scripts/with-debian.sh 13|unstable --prepare
#                                         builds the root (or reuses it),
#                                         copies the checkout in and builds it
#   scripts/with-debian.sh 13|unstable command args...
#                                         runs the command in the copy, e.g.
#     scripts/with-debian.sh unstable scripts/with-wlroots.sh sway --nested node --test tests/e2e/wayland-sway.test.mjs
#
# Needs root (debootstrap, chroot, mount; through sudo when not run as
# root) and the debootstrap package (scripts/setup.sh test installs it).
# Each release's root lives outside the clone, in a folder of its own:
# $GLOWHALO_DEBIAN13_ROOT (default /var/cache/glowhalo-tests/debian13) and
# $GLOWHALO_DEBIAN_UNSTABLE_ROOT (default /var/cache/glowhalo-tests/unstable). It is reused while the packages
# scripts/setup.sh test wants there stay the same; it is topped up when
# packages are added and built afresh when some are taken away (or when
# building it was cut short). Its packages come from the Debian archive
# this machine's apt uses; scripts/setup.sh, run inside the root, chooses
# the names that release has.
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

usage() { echo "usage: $0 13|unstable --prepare | command args..." >&2; exit 2; }
release="${1:-}"
case "$release" in
  13) suite=trixie name="Debian 13" folder=debian13 root_var=GLOWHALO_DEBIAN13_ROOT ;;
  unstable) suite=sid name="Debian unstable" folder=unstable root_var=GLOWHALO_DEBIAN_UNSTABLE_ROOT ;;
  *) usage ;;
esac
shift
root="${!root_var:-/var/cache/glowhalo-tests/$folder}"
[[ "$root" == /?*/?* ]] || { echo "with-debian $release: $root_var wants a folder of its own, two levels down at least, not '$root'" >&2; exit 2; }
root="${root%/}"

die() { echo "with-debian $release: $*" >&2; exit 1; }

prepare=""
if [[ "${1:-}" == --prepare ]]; then prepare=1; shift; fi
[[ -n "$prepare" || $# -gt 0 ]] || usage
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null 2>&1 || die "needs root or sudo (debootstrap, chroot and mount)"
  exec sudo --preserve-env=CI,TERM,"$root_var" "$0" "$release" ${prepare:+--prepare} "$@"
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
    umount "$m" 2>/dev/null || umount -l "$m" || echo "with-debian $release: could not unmount $m" >&2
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
    die "no prepared copy of this checkout in $root: run scripts/with-debian.sh $release --prepare first"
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

stamp="$root/.glowhalo-packages"

build_root() {
  echo "with-debian $release: building a $name root in $root from $mirror"
  local leftover
  leftover=$(mounted_below_root)
  [[ -z "$leftover" ]] || die "will not remove $root: still mounted: $leftover"
  rm -rf --one-file-system "$root"
  debootstrap --variant=minbase "$suite" "$root" "$mirror"
  if [[ "$suite" == sid ]]; then
    # Unstable has no -updates and no -security suite.
    printf 'deb %s %s main\n' "$mirror" "$suite" >"$root/etc/apt/sources.list"
    # The archive this machine reaches may be a snapshot older than the
    # date unstable's lists say they expire on (Valid-Until, a week after
    # they were made): apt would refuse them as expired, and no root could
    # be built. The root is a throwaway one for tests, so its apt takes
    # them all the same; the lists are still checked against the
    # archive's keys.
    cat >"$root/etc/apt/apt.conf.d/90glowhalo-snapshot" <<'CONF'
// Lists from a snapshot of the archive are older than their Valid-Until:
// this throwaway test root takes them (their signatures are still checked).
Acquire::Check-Valid-Until "false";
CONF
  else
    printf 'deb %s %s main\ndeb %s %s-updates main\ndeb %s %s-security main\n' \
      "$mirror" "$suite" "$mirror" "$suite" "$security" "$suite" >"$root/etc/apt/sources.list"
  fi
  # No services started by the packages installed.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  # dpkg without a sync after each file: a root cut short is topped up or
  # built again (the stamp is written last), and installing its packages
  # takes a fraction of the time.
  echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/glowhalo-unsafe-io"
}

# set_up_root: what every run of --prepare puts in the root, then its
# mounts; a fresh root (no package lists yet) gets its archive's lists.
set_up_root() {
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mkdir -p "$root/etc/ssl"
  cp -L /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/host-ca-certificates.crt" ||
    die "no CA certificates at /etc/ssl/certs/ca-certificates.crt (npm ci needs them)"
  # scripts/setup.sh wants dpkg-query, apt-cache and apt-get, all in
  # minbase; it runs from a copy of itself, before the checkout is there.
  cp scripts/setup.sh "$root/root/setup.sh"
  mount_all
  lists_fresh=""
  if ! compgen -G "$root/var/lib/apt/lists/*_Packages" >/dev/null; then
    in_root apt-get update -q
    lists_fresh=1
  fi
}

# The packages of scripts/setup.sh test with the names the root's archive
# has.
wanted_in_root() { in_root bash /root/setup.sh --list test | sort; }

started=$SECONDS
[[ -f "$stamp" ]] || build_root
set_up_root
wanted=$(wanted_in_root)
if [[ -f "$stamp" && -n "$(comm -23 "$stamp" <(printf '%s\n' "$wanted"))" ]]; then
  echo "with-debian $release: packages were taken off the list: building the root afresh"
  unmount_all
  build_root
  set_up_root
  wanted=$(wanted_in_root)
fi
if [[ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]]; then
  if [[ -z "$lists_fresh" ]]; then
    in_root apt-get update -q
    wanted=$(wanted_in_root)
  fi
  in_root bash /root/setup.sh test
  printf '%s\n' "$wanted" >"$stamp"
fi
echo "with-debian $release: root ready in $((SECONDS - started)) s"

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
echo "with-debian $release: checkout copied and built in $((SECONDS - started)) s"
