#!/usr/bin/python3
"""A fake UPnP Internet gateway for the tests, run inside a test's own network
namespace: it answers SSDP searches on UDP port 1900 and serves the device
description and the SOAP replies over HTTP, recording everything it gets.

Usage: upnp_gateway.py --setup SETUP.json --log EVENTS.jsonl --host ADDRESS

Binds UDP 0.0.0.0:1900 and HTTP ADDRESS:<free port>, then prints the HTTP
port as the first line on stdout and serves until it is killed.

SETUP.json keys:
  ssdp_replies: [TEXT, ...] datagrams sent back, in this order, to the
      sender of each search (none: searches go unanswered),
  routes: [ROUTE, ...] HTTP replies; a request takes the first route whose
      method (empty or absent: any) and path (without the query) match.
      ROUTE keys: method, path, status (200), content_type ("text/xml"),
      body, user, password (basic authentication required: a request
      without them gets 401 with a Basic challenge).
      A request that no route takes gets 404.
In every text, @HOST@ stands for ADDRESS, @PORT@ for the HTTP port and
@SEARCH@ for the number of the search being answered (from 1; 0 in HTTP
replies). Texts are sent as bytes 0..255 of their characters.

EVENTS.jsonl: one JSON object per event, written before the answer:
  {"kind": "ssdp", "data": ..., "source": "a.b.c.d:port",
   "destination": "a.b.c.d", "port": 1900}
  {"kind": "http", "method": ..., "target": ..., "path": ...,
   "headers": [[name, value], ...], "body": ...}
"""

import argparse
import base64
import json
import socket
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
SETUP = {}
LOG = None
HOST = ""
PORT = 0
# Linux's value; older Pythons do not name it.
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


def fill(text, search=0):
    return (text.replace("@HOST@", HOST).replace("@PORT@", str(PORT))
            .replace("@SEARCH@", str(search)))


def record(entry):
    with LOCK:
        LOG.write(json.dumps(entry) + "\n")
        LOG.flush()


def serve_ssdp(sock):
    searches = 0
    while True:
        data, ancillary, _flags, source = sock.recvmsg(65536, 256)
        destination = ""
        for level, kind, payload in ancillary:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                # struct in_pktinfo: ifindex, local address, header destination
                _index, _local, header = struct.unpack("i4s4s", payload[:12])
                destination = socket.inet_ntoa(header)
        searches += 1
        record({"kind": "ssdp", "data": data.decode("latin-1"),
                "source": "%s:%d" % source, "destination": destination,
                "port": 1900})
        for reply in SETUP.get("ssdp_replies", []):
            sock.sendto(fill(reply, searches).encode("latin-1"), source)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path.split("?", 1)[0]
        record({"kind": "http", "method": self.command, "target": self.path,
                "path": path, "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1")})
        route = None
        for candidate in SETUP.get("routes", []):
            if candidate.get("method") and candidate["method"] != self.command:
                continue
            if candidate.get("path") == path:
                route = candidate
                break
        if route is None:
            self.answer(404, "text/plain", "not found", [])
            return
        if route.get("user") is not None or route.get("password") is not None:
            wanted = "Basic " + base64.b64encode(
                ("%s:%s" % (route.get("user", ""), route.get("password", "")))
                .encode("latin-1")).decode("ascii")
            if self.headers.get("Authorization") != wanted:
                self.answer(401, "text/xml", "<unauthorized/>",
                            [("WWW-Authenticate", 'Basic realm="gateway"')])
                return
        self.answer(route.get("status", 200), route.get("content_type", "text/xml"),
                    fill(route.get("body", "")), [])

    def answer(self, status, content_type, body, headers):
        data = body.encode("latin-1")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    do_GET = handle_any
    do_POST = handle_any


def main():
    global SETUP, LOG, HOST, PORT
    parser = argparse.ArgumentParser()
    parser.add_argument("--setup", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--host", required=True)
    args = parser.parse_args()
    with open(args.setup, encoding="utf-8") as setup:
        SETUP = json.load(setup)
    LOG = open(args.log, "a", encoding="utf-8")
    HOST = args.host

    ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ssdp.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    ssdp.bind(("0.0.0.0", 1900))
    server = ThreadingHTTPServer((HOST, 0), Handler)
    server.daemon_threads = True
    PORT = server.server_address[1]
    threading.Thread(target=serve_ssdp, args=(ssdp,), daemon=True).start()

    print(PORT, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
