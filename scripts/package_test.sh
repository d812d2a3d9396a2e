#!/usr/bin/env bash
# Builds the Debian package and checks it: lintian without errors, the unit
# files clean under `systemd-analyze verify`, each service's exposure under
# `systemd-analyze security --offline=yes` at most 1.5 (printed), and the
# installed binary, unpacked into a throwaway root and run as an unprivileged
# user with the installed settings file, serving / on 127.0.0.1 only, inside a
# network namespace of its own. Needs root (unshare, setpriv). No systemd
# needs to run.
set -euo pipefail
cd "$(dirname "$0")/.."
max_exposure=1.5
port=3123
user=65534  # nobody

deb=$(scripts/package.sh | tail -1)
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Depends

echo "== contents"
contents=$(dpkg-deb -c "$deb")
control=$(mktemp -d /tmp/rallyboard-control.XXXXXX)
dpkg-deb -e "$deb" "$control"
problems=()
grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/rallyboard$' <<<"$contents" ||
  problems+=("no /usr/bin/rallyboard")
grep -Eq '^-rw-r----- root/root .* \./etc/rallyboard/rallyboard\.env$' <<<"$contents" ||
  problems+=("the settings file is not mode 0640")
! grep -q glicko_probe <<<"$contents" || problems+=("glicko_probe is packaged")
grep -qx /etc/rallyboard/rallyboard.env "$control/conffiles" ||
  problems+=("the settings file is no conffile")
# Both are opened with dlopen (the mailer's libcurl, the chart images' cairo).
for opened in libcurl4 libcairo2; do
  dpkg-deb -f "$deb" Depends | grep -Eq "(^|, )$opened(,|\$| )" ||
    problems+=("no dependency on $opened, which is opened with dlopen")
done
for script in postinst prerm postrm; do
  sh -n "$control/$script" || problems+=("$script does not parse")
done
rm -rf "$control"
if ((${#problems[@]})); then
  printf '%s\n' "${problems[@]}" >&2
  exit 1
fi
echo "binary, settings file (0640, conffile), Depends and maintainer scripts as they should be"

echo "== lintian"
lintian_out=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "${lintian_out:-(nothing to report)}"
if grep -q '^E:' <<<"$lintian_out"; then
  echo "lintian reports errors" >&2
  exit 1
fi

root=$(mktemp -d /tmp/rallyboard-root.XXXXXX)
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
dpkg -x "$deb" "$root"
units="$root/lib/systemd/system"
# verify resolves the units ours name (sysinit.target...) under the root too.
cp -an /lib/systemd/system/. "$units/"

echo "== systemd-analyze verify"
for unit in rallyboard.service rallyboard@club.service rallyboard-backup.service \
  rallyboard-backup.timer rallyboard-backup@club.service rallyboard-backup@club.timer; do
  # It warns of bad lines and carries on with exit status 0: any word fails.
  out=$(systemd-analyze verify --man=no --root="$root" "$unit" 2>&1) || {
    echo "$out"
    exit 1
  }
  if [[ -n "$out" ]]; then
    echo "$unit: $out" >&2
    exit 1
  fi
  echo "$unit: clean"
done

echo "== systemd-analyze security --offline=yes"
for unit in rallyboard.service rallyboard@club.service rallyboard-backup.service \
  rallyboard-backup@club.service; do
  line=$(systemd-analyze security --offline=yes --root="$root" "$unit" | grep 'Overall exposure level')
  echo "$line"
  exposure=$(sed -E 's/.*: ([0-9.]+) .*/\1/' <<<"$line")
  if ! awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e <= m) }'; then
    echo "$unit is exposed $exposure, more than $max_exposure" >&2
    exit 1
  fi
done

echo "== the installed binary as user $user on 127.0.0.1:$port"
bin="$root/usr/bin/rallyboard"
"$bin" --version | tail -1
state="$root/var/lib/rallyboard"
mkdir -p "$state"
chown "$user:$user" "$state"
chmod 0755 "$root" "$root/var" "$root/var/lib"
log="$root/server.log"
unshare -n bash -s "$bin" "$root/etc/rallyboard/rallyboard.env" "$state" "$port" "$user" "$log" <<'INNER'
set -euo pipefail
bin=$1 env_file=$2 state=$3 port=$4 user=$5 log=$6
ip link set lo up
ip addr add 127.0.0.2/8 dev lo
set -a
# shellcheck disable=SC1090
. "$env_file"
set +a
export DATABASE_PATH="$state/rallyboard.db" PORT="$port" LISTEN_ADDRESS=127.0.0.1
setpriv --reuid="$user" --regid="$user" --clear-groups "$bin" >"$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$log"; echo "the server exited" >&2; exit 1; }
  sleep 0.1
done
status=$(curl -sS -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/")
echo "GET http://127.0.0.1:$port/ -> $status"
[[ "$status" == 200 ]] || { cat "$log"; exit 1; }
if curl -sS -o /dev/null --max-time 5 "http://127.0.0.2:$port/" 2>/dev/null; then
  echo "the server answers on 127.0.0.2 as well" >&2
  exit 1
fi
echo "GET http://127.0.0.2:$port/ -> refused"
owner=$(ps -o uid= -p "$pid" | tr -d ' ')
[[ "$owner" == "$user" ]] || { echo "the server runs as uid $owner" >&2; exit 1; }
# A backup by root while it runs, written as the owner of the backups
# folder, and the check of the copy by that user.
mkdir "$state/backups"
chown "$user:$user" "$state/backups"
"$bin" backup "$state/backups" | tail -1
copy=$(ls "$state"/backups/rallyboard-*.db)
[[ "$(stat -c %u "$copy")" == "$user" ]] || { echo "the copy is not the folder owner's" >&2; exit 1; }
setpriv --reuid="$user" --regid="$user" --clear-groups "$bin" check "$copy" | tail -1
INNER
echo "== package tests passed"
