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

# Later builds sort higher: the commit's time, then its id.
if version=$(git log -1 --format=%cd.%h --date=format:%Y%m%d%H%M%S 2>/dev/null); then
  version="0.1+git$version"
else
  version="0.1+local"
fi
arch=$(dpkg --print-architecture)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root="$stage/root"
install -d -m 0755 "$root/DEBIAN" "$root/usr/lib/quorvalent" "$root/usr/bin" \
  "$root/usr/share/quorvalent/public" "$root/lib/systemd/system" "$root/usr/share/doc/quorvalent"
for b in app migrate backup adduser; do
  objcopy --strip-debug "$BUILD_DIR/bin/$b" "$root/usr/lib/quorvalent/$b"
  chmod 0755 "$root/usr/lib/quorvalent/$b"
done
install -m 0755 packaging/new-config packaging/tool "$root/usr/lib/quorvalent/"
for t in migrate backup adduser; do ln -s ../lib/quorvalent/tool "$root/usr/bin/quorvalent-$t"; done
install -m 0644 packaging/quorvalent.service "$root/lib/systemd/system/"
install -m 0644 README.md "$root/usr/share/doc/quorvalent/"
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
Maintainer: Quorvalent developers <root@localhost>
Installed-Size: $size
Depends: $shlibs, adduser, tzdata, postgresql-client-15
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
