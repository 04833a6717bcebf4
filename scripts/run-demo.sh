#!/usr/bin/env bash
# The main job for a newcomer: installs the build dependencies, builds
# BRVServ and runs one real check (BRVServ /runonce) that notifies by mail.
# The mail server is a recorder started here on loopback; the check has a
# registry file, runtime folder and log file of its own in a temporary folder
# (removed at the end). Shows the log lines and the mail that arrived.
# Nothing outside this machine is contacted.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target BRVServ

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

# The settings: every log line (debug included) to the log file, mail to the
# recorder, and a notification at every check (DoForceUpdate), so that the
# one check mails whatever addresses this machine has.
printf 'Windows Registry Editor Version 5.00\r\n\r\n' >"$Work/registry.reg"
{
  printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane]\r\n'
  printf '"LogToFile"=dword:00000000\r\n'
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
  printf '"MailBodyText"="Brisvane checked the addresses of this machine at %%DateTimeStamp%%."\r\n'
} >>"$Work/registry.reg"

echo "== BRVServ /runonce"
BRV_REGISTRY="$Work/registry.reg" BRV_RUNTIME_DIR="$Work/run" \
  BRV_EVENTLOG_SOCKET="$Work/eventlog" BRV_SYSTEMD_UNIT_DIR="" \
  build/src/BRVServ /runonce
echo "== The log"
cat "$Work/brisvane.log"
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
