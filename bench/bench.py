#!/usr/bin/python3
"""Brisvane benchmark; bench/run.sh runs it inside a network namespace of its own.

Usage: bench.py --brvserv PATH --savebench PATH [--rounds N] [--idle-seconds S]

Prints one table, each figure the median of several runs:
  address change -> mail accepted by a loopback SMTP server (a running /runit)
  /runonce with one HTTP notification, and the same one-shot by inadyn when it
  is installed, with the ratio of the two (measured pair by pair)
  idle VmRSS, PSS and context switches per minute of a /runit that has made
  no transfer
  GETIPS round trip (connect, request, reply) to a running /runit
  SaveSettings of all settings

Needs root in a fresh network namespace (it adds a veth pair). The peers are
threads of this process whose sockets are set to no-delay; every program it
starts is stopped by its process id.
"""

import argparse
import fcntl
import http.server
import os
import shutil
import signal
import socket
import socketserver
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

CARD, PEER_CARD = "bench0", "bench1"


# --- peers ------------------------------------------------------------------


class HttpPeer:
    """Answers every GET with 200 and counts the requests."""

    def __init__(self):
        peer = self
        self.count = 0
        self.cond = threading.Condition()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            disable_nagle_algorithm = True

            def do_GET(self):
                body = b"good\n"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                with peer.cond:
                    peer.count += 1
                    peer.cond.notify_all()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


class SmtpPeer:
    """Takes every mail; records the moment each one is accepted."""

    def __init__(self):
        peer = self
        self.accepted = []
        self.cond = threading.Condition()

        class Handler(socketserver.StreamRequestHandler):
            disable_nagle_algorithm = True

            def reply(self, line):
                self.wfile.write(line.encode() + b"\r\n")
                self.wfile.flush()

            def handle(self):
                self.reply("220 bench ESMTP")
                while True:
                    line = self.rfile.readline()
                    if not line:
                        return
                    verb = line[:4].upper()
                    if verb == b"EHLO":
                        self.reply("250 bench")
                    elif verb == b"DATA":
                        self.reply("354 go on")
                        while True:
                            data = self.rfile.readline()
                            if not data or data == b".\r\n":
                                break
                        now = time.perf_counter()
                        self.reply("250 accepted")
                        with peer.cond:
                            peer.accepted.append(now)
                            peer.cond.notify_all()
                    elif verb == b"QUIT":
                        self.reply("221 bye")
                        return
                    else:
                        self.reply("250 OK")

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait_for(self, count, timeout):
        with self.cond:
            self.cond.wait_for(lambda: len(self.accepted) >= count, timeout)
            return self.accepted[count - 1] if len(self.accepted) >= count else None


# --- helpers ----------------------------------------------------------------


def run(*args):
    subprocess.run(args, check=True)


def set_address(card, address):
    """Gives the card a new primary address at once (SIOCSIFADDR)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH2s4s8s", card.encode(), socket.AF_INET, b"\0\0",
                              socket.inet_aton(address), b"\0" * 8)
        fcntl.ioctl(s.fileno(), 0x8916, request)


def registry(path, values):
    lines = ["Windows Registry Editor Version 5.00", "",
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane]"]
    for name, value in values.items():
        if isinstance(value, int):
            lines.append('"%s"=dword:%08x' % (name, value))
        else:
            lines.append('"%s"="%s"' % (name, value.replace("\\", "\\\\").replace('"', '\\"')))
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


class Program:
    """BRVServ with its own registry file, runtime folder and event-log path."""

    def __init__(self, brvserv, work, name, values):
        self.brvserv = brvserv
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        self.registry = os.path.join(self.dir, "registry.reg")
        values = dict({"LogToEvent": 4, "LogFileName": os.path.join(self.dir, "brv.log"),
                       "DoMail": 0}, **values)
        registry(self.registry, values)
        self.env = dict(os.environ, BRV_REGISTRY=self.registry,
                        BRV_RUNTIME_DIR=os.path.join(self.dir, "run"),
                        BRV_EVENTLOG_SOCKET=os.path.join(self.dir, "eventlog"),
                        BRV_SYSTEMD_UNIT_DIR="")
        self.process = None

    def run_once(self):
        start = time.perf_counter()
        pid = os.posix_spawn(self.brvserv, [self.brvserv, "/runonce"], self.env)
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("BRVServ /runonce failed; see " + self.dir)
        return elapsed

    def start(self):
        with open(os.path.join(self.dir, "stdout.txt"), "wb") as log:
            self.process = subprocess.Popen([self.brvserv, "/runit"], env=self.env, stdout=log,
                                            stderr=subprocess.STDOUT)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()


def proc_value(pid, file, key):
    with open("/proc/%d/%s" % (pid, file)) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def context_switches(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        for key in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
            total += proc_value(pid, "task/%s/status" % task, key)
    return total


def ms(seconds):
    return "%.2f ms" % (seconds * 1000)


# --- measurements -------------------------------------------------------------


def bench_mail(args, work, rows):
    smtp = SmtpPeer()
    program = Program(args.brvserv, work, "mail", {
        "DoMail": 1, "DoHTMLMail": 0, "Mail_Server": "127.0.0.1", "Mail_PortNum": smtp.port,
        "Mail_FromAddr": "brisvane@localhost", "Mail_ToAddr": "admin@localhost",
        "MailBodyText": "%ipaddress_3%", "ChkIPDelay": 3600,
        "ControllerPortNum": args.getips_port})
    program.start()
    try:
        # The first check mails the addresses it finds.
        if smtp.wait_for(1, 20) is None:
            sys.exit("the running /runit sent no mail; see " + program.dir)
        time.sleep(0.3)
        latencies = []
        for n in range(args.rounds):
            expected = len(smtp.accepted) + 1
            start = time.perf_counter()
            set_address(CARD, "10.77.%d.1" % (n + 2))
            accepted = smtp.wait_for(expected, 10)
            if accepted is None:
                sys.exit("no mail after an address change; see " + program.dir)
            latencies.append(accepted - start)
            time.sleep(0.2)
        rows.append(("address change -> mail accepted", ms(statistics.median(latencies)),
                     "%d changes; target <= 10 ms" % len(latencies)))

        # The server listens again only once the previous client has gone,
        # so a connection may be refused for a moment; the time counts from
        # the connection that is taken.
        trips = []
        for _ in range(args.rounds * 3):
            for _ in range(1000):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                start = time.perf_counter()
                try:
                    s.connect(("127.0.0.1", args.getips_port))
                    break
                except ConnectionRefusedError:
                    s.close()
                    time.sleep(0.002)
            else:
                sys.exit("the request server does not listen")
            with s:
                s.sendall(b"GETIPS\r\n")
                reply = b""
                while not reply.endswith(b"\r\n"):
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    reply += chunk
            trips.append(time.perf_counter() - start)
            if b"Success" not in reply:
                sys.exit("GETIPS failed: %r" % reply)
        rows.append(("GETIPS round trip", ms(statistics.median(trips)),
                     "%d requests, new connection each" % len(trips)))
    finally:
        program.stop()


def bench_runonce(args, work, rows):
    http_peer = HttpPeer()
    url = "http://127.0.0.1:%d/update" % http_peer.port
    program = Program(args.brvserv, work, "runonce", {
        "DoHTTP": 1, "HttpMethod": "Get", "HttpURL": url,
        "HttpParameters": "hostname=bench.example&myip=%ipaddress_3%", "DoForceUpdate": 1})
    inadyn = shutil.which("inadyn") or (os.path.exists("/usr/sbin/inadyn") and "/usr/sbin/inadyn")
    inadyn_dir = os.path.join(work, "inadyn")
    os.makedirs(inadyn_dir)
    config = os.path.join(inadyn_dir, "inadyn.conf")
    with open(config, "w") as f:
        f.write('custom bench {\n  ddns-server = "127.0.0.1:%d"\n'
                '  ddns-path = "/update?hostname=%%h&myip=%%i"\n'
                '  hostname = "bench.example"\n  username = "user"\n  password = "pass"\n'
                '  ssl = false\n}\n' % http_peer.port)
    inadyn_args = [inadyn, "-1", "--force", "-n", "-l", "none", "-f", config, "-i", CARD,
                   "--cache-dir=" + os.path.join(inadyn_dir, "cache"),
                   "-P", os.path.join(inadyn_dir, "pid")] if inadyn else None

    quiet = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
             (os.POSIX_SPAWN_DUP2, 1, 2)]

    def run_inadyn():
        start = time.perf_counter()
        pid = os.posix_spawn(inadyn, inadyn_args, dict(os.environ), file_actions=quiet)
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("inadyn failed; see " + inadyn_dir)
        return elapsed

    # One unmeasured run of each fills the page cache and the saved addresses.
    program.run_once()
    if inadyn:
        run_inadyn()
    ours, theirs, ratios = [], [], []
    for _ in range(args.rounds * 2):
        before = http_peer.count
        ours.append(program.run_once())
        if inadyn:
            theirs.append(run_inadyn())
            ratios.append(ours[-1] / theirs[-1])
        if http_peer.count != before + (2 if inadyn else 1):
            sys.exit("a one-shot run sent no HTTP request")
    rows.append(("/runonce, one HTTP notification", ms(statistics.median(ours)),
                 "%d runs" % len(ours)))
    if inadyn:
        rows.append(("inadyn one-shot forced update", ms(statistics.median(theirs)),
                     "%d runs, same peer" % len(theirs)))
        rows.append(("ratio /runonce : inadyn", "%.2f" % statistics.median(ratios),
                     "median of the run-by-run ratios"))
    else:
        rows.append(("inadyn one-shot forced update", "-", "inadyn is not installed"))


def bench_idle(args, work, rows):
    program = Program(args.brvserv, work, "idle", {"ChkIPDelay": 3600})
    program.start()
    try:
        time.sleep(2)
        pid = program.process.pid
        if program.process.poll() is not None:
            sys.exit("the idle /runit ended; see " + program.dir)
        before = context_switches(pid)
        time.sleep(args.idle_seconds)
        after = context_switches(pid)
        rss = proc_value(pid, "status", "VmRSS")
        pss = proc_value(pid, "smaps_rollup", "Pss")
        rows.append(("idle /runit VmRSS (no transfer)", "%.1f MB" % (rss / 1024),
                     "target <= 8 MB"))
        rows.append(("idle /runit PSS (no transfer)", "%.1f MB" % (pss / 1024), ""))
        rows.append(("idle /runit context switches",
                     "%.0f /min" % ((after - before) * 60 / args.idle_seconds),
                     "over %g s, all threads; target 0" % args.idle_seconds))
    finally:
        program.stop()


def bench_save(args, work, rows):
    directory = os.path.join(work, "save")
    os.makedirs(directory)
    env = dict(os.environ, BRV_REGISTRY=os.path.join(directory, "registry.reg"),
               BRV_RUNTIME_DIR=os.path.join(directory, "run"),
               BRV_EVENTLOG_SOCKET=os.path.join(directory, "eventlog"))
    out = subprocess.run([args.savebench, str(args.rounds * 2)], env=env, check=True,
                         capture_output=True, text=True).stdout.split()
    rows.append(("SaveSettings of all settings", ms(float(out[0]) / 1e6),
                 "%s runs, %s values" % (args.rounds * 2, out[1])))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--brvserv", required=True)
    parser.add_argument("--savebench", required=True)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--idle-seconds", type=float, default=20)
    parser.add_argument("--getips-port", type=int, default=5077)
    args = parser.parse_args()

    run("ip", "link", "set", "lo", "up")
    run("ip", "link", "add", CARD, "type", "veth", "peer", "name", PEER_CARD)
    run("ip", "addr", "add", "10.77.1.1/24", "dev", CARD)
    run("ip", "link", "set", CARD, "up")
    run("ip", "link", "set", PEER_CARD, "up")

    rows = []
    work = tempfile.mkdtemp(prefix="brisvane-bench.")
    try:
        bench_runonce(args, work, rows)
        bench_mail(args, work, rows)
        bench_idle(args, work, rows)
        bench_save(args, work, rows)
    except BaseException:
        print("The files of the failed run stay in " + work, file=sys.stderr)
        raise
    shutil.rmtree(work, ignore_errors=True)

    width = max(len(r[0]) for r in rows)
    print("%-*s  %12s  %s" % (width, "measure", "median", "notes"))
    for name, value, note in rows:
        print("%-*s  %12s  %s" % (width, name, value, note))


if __name__ == "__main__":
    main()
