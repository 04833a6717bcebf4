#!/usr/bin/python3
"""HTTP peer for the tests: serves configured replies and records every request.

Usage: http_recorder.py --setup SETUP.json --log REQUESTS.jsonl
                        [--bind 127.0.0.1] [--port 0] [--cert C --key K]

Binds the address (a free port by default), prints the port as the first
line on stdout and serves until it is killed. Speaks HTTP/1.1 with
keep-alive, or HTTPS when a certificate and key are given.

SETUP.json: {"routes": [ROUTE, ...]}. A request takes the first route whose
method (empty or absent: any) and path (without the query) match and whose
"times" (absent or 0: no limit) is not used up. ROUTE keys:
  method, path, status (200), reason (the standard phrase),
  headers: [[name, value], ...] (a name may repeat, e.g. Set-Cookie),
  body: text whose characters 0..255 are sent as those bytes,
  user, password: basic authentication required; a request without those
      credentials gets 401 with WWW-Authenticate: Basic realm="brisvane",
  times: how many requests the route answers,
  silent: true: read the request, record it, never answer.
  endless: true: answer with a chunked body that does not end (the peer
      stops after ENDLESS_LIMIT bytes, or when the client goes away).
A request that no route takes gets 404.

REQUESTS.jsonl: one JSON object per request, written before the reply:
method, target (as sent), path, query, version, headers ([[name, value]...]
in order), body (bytes as characters 0..255), client_port, connection (the
number of the TCP connection, counted from 1 in the order they were accepted).
"""

import argparse
import base64
import itertools
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
ROUTES = []
USED = []
LOG = None
CONNECTIONS = itertools.count(1)
# How much an "endless" body sends at most: far past any limit of a client.
ENDLESS_LIMIT = 64 * 1024 * 1024


def pick_route(method, path):
    with LOCK:
        for index, route in enumerate(ROUTES):
            if route.get("method") and route["method"] != method:
                continue
            if route.get("path") != path:
                continue
            times = route.get("times", 0)
            if times and USED[index] >= times:
                continue
            USED[index] += 1
            return route
    return None


def record(entry):
    with LOCK:
        LOG.write(json.dumps(entry) + "\n")
        LOG.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.connection = next(CONNECTIONS)

    def log_message(self, fmt, *args):
        pass

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.handle_any
        raise AttributeError(name)

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def reply(self, status, reason, headers, body):
        self.send_response(status, reason or None)
        names = {name.lower() for name, _ in headers}
        for name, value in headers:
            self.send_header(name, value)
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def stream_endless(self, status):
        self.send_response(status)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"x" * 65536
        frame = b"%x\r\n" % len(chunk) + chunk + b"\r\n"
        try:
            for _ in range(ENDLESS_LIMIT // len(chunk)):
                self.wfile.write(frame)
            self.wfile.write(b"0\r\n\r\n")
        except OSError:
            pass
        self.close_connection = True

    def handle_any(self):
        body = self.read_body()
        path, _, query = self.path.partition("?")
        record({
            "method": self.command,
            "target": self.path,
            "path": path,
            "query": query,
            "version": self.request_version,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("latin-1"),
            "client_port": self.client_address[1],
            "connection": self.connection,
        })
        route = pick_route(self.command, path)
        if route is None:
            self.reply(404, None, [], b"no route")
            return
        if route.get("silent"):
            threading.Event().wait()
        if route.get("endless"):
            self.stream_endless(route.get("status", 200))
            return
        if route.get("user") is not None:
            token = base64.b64encode(
                (route["user"] + ":" + route.get("password", "")).encode("latin-1")).decode()
            if self.headers.get("Authorization", "") != "Basic " + token:
                self.reply(401, None, [["WWW-Authenticate", 'Basic realm="brisvane"']],
                           b"Unauthorized")
                return
        self.reply(route.get("status", 200), route.get("reason"),
                   [tuple(h) for h in route.get("headers", [])],
                   route.get("body", "").encode("latin-1"))


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global LOG
    parser = argparse.ArgumentParser()
    parser.add_argument("--setup", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    with open(args.setup, encoding="utf-8") as setup:
        ROUTES.extend(json.load(setup).get("routes", []))
    USED.extend([0] * len(ROUTES))
    LOG = open(args.log, "a", encoding="utf-8")

    server = Server((args.bind, args.port), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        # The handshake runs in the request's thread, so a client that
        # refuses the certificate does not hold up the others.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
