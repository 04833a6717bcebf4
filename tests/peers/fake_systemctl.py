#!/usr/bin/python3
"""Stands in for systemctl where the tests cannot reach a real systemd.

Every call is appended to $BRV_TEST_SYSTEMCTL_LOG as one line of its
arguments. "start <unit>" reads the unit from $BRV_SYSTEMD_UNIT_DIR, starts its
ExecStart with its Environment in a session of its own, hands it a
NOTIFY_SOCKET and waits for READY=1, as systemd does for Type=notify; exit 0
once ready, 1 when the process ended first or the unit is missing. A verb
named in $BRV_TEST_SYSTEMCTL_FAIL (blank-separated) fails with exit code 1."""
import os
import shlex
import socket
import subprocess
import sys
import tempfile


def unescape(text):
    return text.replace("%%", "%")


def read_unit(path):
    exec_start, environment = None, {}
    with open(path, encoding="utf-8") as unit:
        for line in unit:
            line = line.rstrip("\n")
            if line.startswith("ExecStart="):
                words = shlex.split(line[len("ExecStart="):], posix=True)
                exec_start = [unescape(w).replace("$$", "$") for w in words]
            elif line.startswith("Environment="):
                for word in shlex.split(line[len("Environment="):], posix=True):
                    name, _, value = unescape(word).partition("=")
                    environment[name] = value
    return exec_start, environment


def start(unit_name):
    path = os.path.join(os.environ["BRV_SYSTEMD_UNIT_DIR"], unit_name)
    if not os.path.exists(path):
        return 1
    command, environment = read_unit(path)
    with tempfile.TemporaryDirectory() as folder:
        notify_path = os.path.join(folder, "notify")
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(notify_path)
        notify.settimeout(0.1)
        env = dict(os.environ)
        env.update(environment)
        env["NOTIFY_SOCKET"] = notify_path
        child = subprocess.Popen(command, env=env, start_new_session=True,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, cwd="/")
        for _ in range(200):
            try:
                message = notify.recv(4096).decode()
                if "READY=1" in message.split("\n"):
                    return 0
            except socket.timeout:
                pass
            if child.poll() is not None:
                return 1
        return 1


def main():
    args = sys.argv[1:]
    with open(os.environ["BRV_TEST_SYSTEMCTL_LOG"], "a", encoding="utf-8") as log:
        log.write(" ".join(args) + "\n")
    if args and args[0] in os.environ.get("BRV_TEST_SYSTEMCTL_FAIL", "").split():
        print(f"Failed to {args[0]}: refused by the test.", file=sys.stderr)
        return 1
    if len(args) == 2 and args[0] == "start":
        return start(args[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
