#!/usr/bin/env bash
# The main job for a newcomer: installs the build dependencies, builds the
# program with all that `cmake --install build` installs (the executable,
# its library, the GUI module and the help files), and runs one real check
# (BRVServ /runonce) that notifies by mail.
# The mail server is a recorder started here on loopback; the check has a
# registry file, runtime folder and log file of its own in a temporary folder
# (removed at the end). The mail carries the address of one card of this
# machine (its token %ipaddress_N%). Shows the log (information level) and
# the mail that arrived. Nothing outside this machine is contacted.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
scripts/install-deps.sh --demo
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$Jobs" --target brv_installed

Work=$(mktemp -d "${TMPDIR:-/tmp}/brisvane-demo.XXXXXX")
Peer=""
cleanup() {
  if [ -n "$Peer" ]; then
    kill "$Peer" 2>/dev/null || true
    wait "$Peer" 2>/dev/null || true
  fi
  rm -rf "$Work"
}
trap cleanup EXIT

# The mail server: it writes its port once it takes connections.
mkdir "$Work/smtp"
/usr/bin/python3 tests/peers/smtp_recorder.py --dir "$Work/smtp" --auth "" \
  >"$Work/smtp.out" 2>&1 &
Peer=$!
for _ in $(seq 100); do
  [ -f "$Work/smtp/port" ] && break
  kill -0 "$Peer" 2>/dev/null || break
  sleep 0.1
done
if [ ! -f "$Work/smtp/port" ]; then
  echo "The mail server did not start:" >&2
  cat "$Work/smtp.out" >&2
  exit 1
fi
Port=$(cat "$Work/smtp/port")

# The card to report: the first one with an IPv4 address other than
# loopback. Its card index is its interface index (below 65536), as the log's
# "Card N (...)" lines show it.
Card=""
CardName=""
for dev in /sys/class/net/*; do
  name=$(basename "$dev")
  [ "$name" = lo ] && continue
  if /usr/bin/python3 - "$name" <<'PY' 2>/dev/null; then
import fcntl, socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
# SIOCGIFADDR: fails when the interface has no IPv4 address.
fcntl.ioctl(s.fileno(), 0x8915, struct.pack("256s", sys.argv[1].encode()[:15]))
PY
    Card=$(( $(cat "$dev/ifindex") & 0xFFFF ))
    CardName=$name
    break
  fi
done
if [ -z "$Card" ]; then
  echo "This machine has no network card with an IPv4 address other than loopback." >&2
  exit 1
fi
echo "== Reporting the address of card $Card ($CardName): token %ipaddress_$Card%"

# The settings: information lines to the log file, mail to the recorder, and
# a notification at every check (DoForceUpdate), so that the one check mails
# the card's address.
printf 'Windows Registry Editor Version 5.00\r\n\r\n' >"$Work/registry.reg"
{
  printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane]\r\n'
  printf '"LogToFile"=dword:00000001\r\n'
  printf '"LogToEvent"=dword:00000004\r\n'
  printf '"LogFileName"="%s"\r\n' "$Work/brisvane.log"
  printf '"DoForceUpdate"=dword:00000001\r\n'
  printf '"DoMail"=dword:00000001\r\n'
  printf '"DoHTMLMail"=dword:00000000\r\n'
  printf '"Mail_Server"="127.0.0.1"\r\n'
  printf '"Mail_PortNum"=dword:%08x\r\n' "$Port"
  printf '"Mail_FromName"="Brisvane demo"\r\n'
  printf '"Mail_FromAddr"="brisvane@localhost"\r\n'
  printf '"Mail_ToAddr"="admin@localhost"\r\n'
  printf '"Mail_SubjField"="Address of %s: %%ipaddress_%s%%"\r\n' "$CardName" "$Card"
  printf '"MailBodyText"="On %%DateStamp%% at %%TimeStamp%% the address of card %s (%s) is %%ipaddress_%s%%."\r\n' \
    "$Card" "$CardName" "$Card"
} >>"$Work/registry.reg"

echo "== BRVServ /runonce"
BRV_REGISTRY="$Work/registry.reg" BRV_RUNTIME_DIR="$Work/run" \
  BRV_EVENTLOG_SOCKET="$Work/eventlog" BRV_SYSTEMD_UNIT_DIR="" \
  build/src/BRVServ /runonce || Code=$?
echo "== The log"
cat "$Work/brisvane.log"
if [ "${Code:-0}" -ne 0 ]; then
  echo "BRVServ /runonce failed (exit code $Code): see the log above." >&2
  exit "$Code"
fi
echo "== The mail that arrived at 127.0.0.1:$Port"
/usr/bin/python3 - "$Work/smtp/events.log" <<'PY'
import base64, sys
mails = 0
for line in open(sys.argv[1], encoding="ascii"):
    fields = line.rstrip("\n").split("\t")
    if fields[0] != "MAIL":
        continue
    mails += 1
    data, sender, *recipients = [base64.b64decode(f).decode("utf-8", "replace") for f in fields[1:]]
    print("MAIL FROM:", sender)
    print("RCPT TO:", ", ".join(recipients))
    print(data.replace("\r\n", "\n"))
if mails == 0:
    sys.exit("No mail arrived.")
PY
