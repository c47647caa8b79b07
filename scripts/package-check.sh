#!/usr/bin/env bash
# The package's round trip on this machine: build it, install it with apt-get, run it as a user
# who has no build tree (version, an unattended run writing PNG and XML, the window once under
# Xvfb), read its manual, purge it, and check that nothing of it is left. Not part of the test
# suite: it installs and removes the package system-wide, so it runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "package-check.sh: run it as root: it installs and purges the package" >&2; exit 2; }
if dpkg-query -W -f='${Status}' mirvale 2>/dev/null | grep -q 'install ok installed'; then
  echo "package-check.sh: mirvale is installed already; purge it first" >&2
  exit 2
fi

step() { printf '\n== %s\n' "$*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

user=mirvale-check
home=$(mktemp -d /tmp/mirvale-check.XXXXXX)
cleanup() {
  userdel "$user" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
as_user() { runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }

step "build"
deb=$(realpath "$(scripts/package.sh | tail -n 1)")
echo "$deb"
dpkg-deb -f "$deb" Package Version Depends

step "apt-get install $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" | tail -n 4
installed=$(dpkg -L mirvale)
echo "$(echo "$installed" | wc -l) paths installed"

step "mirvale --version"
[ "$(command -v mirvale)" = /usr/bin/mirvale ] || fail "mirvale is not /usr/bin/mirvale"
mirvale --version

step "an unattended run as $user, who has no build tree"
useradd --no-create-home --home-dir "$home" --shell /bin/sh "$user"
chown "$user:" "$home"
as_user sh -c 'cd ~ && mirvale-synth --seconds 120 --pvc-every 12 -o rec.ECG >/dev/null &&
               mirvale -f rec.ECG -s 8 rec.png -x rec.xml -E -h && mirvale-scan rec.ECG | head -n 2'
file "$home/rec.png" | grep -q 'PNG image data' || fail "no PNG report"
grep -o '<AnalyseResult>[^<]*</AnalyseResult>' "$home/rec.xml" || fail "no analysis in the XML result"
ls -l "$home/rec.png" "$home/rec.xml"

step "the window once under Xvfb"
shot=/tmp/package-check-window.png
as_user env QT_LOGGING_RULES=mirvale.window.debug=true SHOT="$shot" \
  xvfb-run -a -s '-screen 0 1280x720x24' sh -c '
    mirvale >"$HOME/window.log" 2>&1 &
    pid=$!
    i=0
    until grep -q "dialog shown: mirvale::ECG_Warnning_Dlg" "$HOME/window.log"; do
      kill -0 $pid 2>/dev/null || { echo "the window ended early"; cat "$HOME/window.log"; exit 1; }
      i=$((i + 1)); [ $i -lt 600 ] || { echo "no window after 60 s"; kill $pid; exit 1; }
      sleep 0.1
    done
    import -window root "$SHOT" 2>/dev/null || true
    kill -TERM $pid
    wait $pid
    echo "window shown (start-up agreement up), closed by SIGTERM with status $?"'
[ -e "$home/.local/share/applications/mirvale.desktop" ] && fail "the installed program wrote a desktop entry for the user"
[ -e "$home/.local/share/mime" ] && fail "the installed program wrote a MIME type for the user"
echo "the user's data folder holds: $(cd "$home/.local/share" && find . -mindepth 1 -maxdepth 1 | tr '\n' ' ')"
grep 'x-mirvale-ecg' /usr/share/mime/globs2 || fail "the MIME database does not know the .ECG type"
grep 'x-mirvale-ecg' /usr/share/applications/mimeinfo.cache || fail "the desktop database does not know the entry"
[ -s "$shot" ] && echo "screenshot: $shot"

step "man mirvale"
MANWIDTH=80 MANPAGER=cat man mirvale 2>&1 | head -n 12

step "apt-get purge mirvale"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q mirvale | tail -n 3

step "nothing of it left"
status=$(dpkg-query -W -f='${Status}' mirvale 2>/dev/null || true)
case "$status" in ""|*not-installed*) echo "dpkg: mirvale ${status:-unknown}" ;; *) fail "dpkg still has mirvale: $status" ;; esac
left=0
while IFS= read -r path; do
  case "$path" in /.|/usr|/usr/bin|/usr/lib|/usr/share|/usr/share/*/) continue ;; esac
  if [ -e "$path" ] && ! [ -d "$path" ]; then echo "left: $path"; left=1; fi
done <<<"$installed"
for dir in /usr/lib/mirvale /usr/share/mirvale /usr/share/doc/mirvale; do
  [ -e "$dir" ] && { echo "left: $dir"; left=1; }
done
grep -q 'x-mirvale-ecg' /usr/share/mime/globs2 && { echo "left: the .ECG type in the MIME database"; left=1; }
grep -q 'mirvale' /usr/share/applications/mimeinfo.cache 2>/dev/null && { echo "left: the entry in the desktop database"; left=1; }
[ "$left" = 0 ] || fail "files of the package are left"
echo "nothing left"
echo
echo "package-check: passed"
