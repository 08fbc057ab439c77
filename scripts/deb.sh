#!/usr/bin/env bash
# Builds the Debian package from a finished build: scripts/deb.sh [BUILD_DIR [OUT_DIR]].
# Prints the path of the .deb it wrote.
#
#   /usr/lib/quorvalent/        the server (app), migrate, backup, adduser; new-config, tool
#   /usr/bin/quorvalent-*       the tools with the installed configuration (packaging/tool)
#   /usr/share/quorvalent/public the web app; files -> /var/lib/quorvalent/files, the photos
#   /lib/systemd/system/quorvalent.service
#   /etc/quorvalent/quorvalent.env is written by the postinst with fresh secrets, never shipped.
set -euo pipefail
BUILD_DIR=${1:-build}
cd "$(dirname "$0")/.."
OUT_DIR=${2:-$BUILD_DIR}
for b in app migrate backup adduser; do
  [ -x "$BUILD_DIR/bin/$b" ] || { echo "deb.sh: $BUILD_DIR/bin/$b is missing: build first" >&2; exit 1; }
done

# The build's own version (CMakeLists.txt writes it), so that the package and the server's build
# info say the same.
[ -s "$BUILD_DIR/version" ] || { echo "deb.sh: $BUILD_DIR/version is missing: configure first" >&2; exit 1; }
version=$(cat "$BUILD_DIR/version")
arch=$(dpkg --print-architecture)
# Who answers for the package; DEB_MAINTAINER names another.
maintainer=${DEB_MAINTAINER:-Quorvalent developers <packaging@quorvalent.example.org>}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root="$stage/root"
install -d -m 0755 "$root/DEBIAN" "$root/usr/lib/quorvalent" "$root/usr/bin" \
  "$root/usr/share/quorvalent/public" "$root/lib/systemd/system" "$root/usr/share/doc/quorvalent"
for b in app migrate backup adduser; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note -o "$root/usr/lib/quorvalent/$b" "$BUILD_DIR/bin/$b"
  chmod 0755 "$root/usr/lib/quorvalent/$b"
done
install -m 0755 packaging/new-config packaging/tool packaging/backup-daily "$root/usr/lib/quorvalent/"
for t in migrate backup adduser; do ln -s ../lib/quorvalent/tool "$root/usr/bin/quorvalent-$t"; done
install -m 0644 packaging/quorvalent.service packaging/quorvalent-backup.service packaging/quorvalent-backup.timer \
  "$root/lib/systemd/system/"
install -m 0644 README.md packaging/copyright "$root/usr/share/doc/quorvalent/"
# A native package's changelog: one entry for this build.
{
  echo "quorvalent ($version) unstable; urgency=medium"
  echo
  echo "  * Built from commit $(git rev-parse --short=12 HEAD 2>/dev/null || echo unknown)."
  echo
  echo " -- $maintainer  $(date -R -d "@$(git log -1 --format=%ct 2>/dev/null || date +%s)")"
} | gzip -9n >"$root/usr/share/doc/quorvalent/changelog.gz"
chmod 0644 "$root/usr/share/doc/quorvalent/changelog.gz"
install -d -m 0755 "$root/usr/share/man/man1"
for t in migrate backup adduser; do
  gzip -9n <"packaging/man/quorvalent-$t.1" >"$root/usr/share/man/man1/quorvalent-$t.1.gz"
  chmod 0644 "$root/usr/share/man/man1/quorvalent-$t.1.gz"
done
install -d -m 0755 "$root/usr/share/doc/quorvalent/examples"
install -m 0644 packaging/monitoring/alerts.yml packaging/monitoring/dashboard.json "$root/usr/share/doc/quorvalent/examples/"

# The web app as built, without the photos of this checkout and without hidden files.
(cd web/public && find . -path ./files -prune -o -type f ! -name '.*' -print0) |
  (cd web/public && xargs -0 -r cp --parents -t "$root/usr/share/quorvalent/public")
find "$root/usr/share/quorvalent/public" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
ln -s /var/lib/quorvalent/files "$root/usr/share/quorvalent/public/files"

# Library dependencies as dpkg-shlibdeps finds them, which wants a debian/control beside it.
mkdir -p "$stage/debian"
printf 'Source: quorvalent\n\nPackage: quorvalent\nArchitecture: any\n' >"$stage/debian/control"
shlibs=$(cd "$stage" && dpkg-shlibdeps -O -e root/usr/lib/quorvalent/app -e root/usr/lib/quorvalent/migrate \
  -e root/usr/lib/quorvalent/backup -e root/usr/lib/quorvalent/adduser 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: quorvalent
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $shlibs, adduser, tzdata, postgresql-client | postgresql-client-17 | postgresql-client-16 | postgresql-client-15
Recommends: postgresql-15
Section: web
Priority: optional
Description: household inventory server
 Records where things are stored: a tree of places, the things in them, tags,
 photos and reminder dates. One HTTP server with a JSON API and a web app, its
 data in PostgreSQL and its photos in /var/lib/quorvalent/files, run by systemd
 as the user quorvalent. Includes the tools migrate, backup and adduser.
CONTROL
install -m 0755 packaging/postinst packaging/prerm packaging/postrm "$root/DEBIAN/"

mkdir -p "$OUT_DIR"
deb="$OUT_DIR/quorvalent_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz -z6 --build "$root" "$deb" >/dev/null
echo "$deb"
