#!/usr/bin/python3
"""A real FTP server on loopback (pyftpdlib), passive and active transfers.

Run: ftp_server.py --dir DIR --user U --password P [--drop-after-cwd FOLDER]
                   [--silent-quit] [--message LINE]...

The user's home is DIR/home, created if missing; its subfolder "readonly"
may be listed and entered but not written. The server listens on a free
port of 127.0.0.1, writes that port to DIR/port once it accepts
connections, and appends every command line it receives to DIR/commands.log
as "VERB<tab>base64(argument)", before it answers the command. With
--drop-after-cwd it closes the connection after answering a CWD to that
folder, as a server does that drops an idle client. With --silent-quit it
never answers QUIT and keeps the connection open. With --message, the
greeting, the login reply and every CWD reply carry the message's lines
between their first and last line, as they are, without a code (RFC 959),
as ProFTPD sends the messages of DisplayConnect, DisplayLogin and a
folder's .message: the first two through pyftpdlib's own multi-line banner
and login message.
"""

import argparse
import base64
import logging
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--drop-after-cwd", default=None)
    parser.add_argument("--silent-quit", action="store_true")
    parser.add_argument("--message", action="append", default=[])
    args = parser.parse_args()

    home = os.path.join(args.dir, "home")
    readonly = os.path.join(home, "readonly")
    os.makedirs(readonly, exist_ok=True)

    authorizer = DummyAuthorizer()
    message = "".join("\r\n" + line for line in args.message)
    # pyftpdlib sends a banner or login message of over 75 characters as a
    # multi-line reply, a shorter one on one line.
    if message and len(message) <= 75:
        parser.error("a message of more than 75 characters is needed")
    authorizer.add_user(args.user, args.password, home, perm="elradfmwMT",
                        msg_login="Login successful." + message)
    authorizer.override_perm(args.user, readonly, perm="elr", recursive=True)

    log = open(os.path.join(args.dir, "commands.log"), "a", encoding="ascii")

    class RecordingHandler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            log.write("%s\t%s\n" % (cmd, base64.b64encode(
                (arg or "").encode("utf-8", "surrogateescape")).decode("ascii")))
            log.flush()
            return super().pre_process_command(line, cmd, arg)

        def ftp_QUIT(self, line):
            if not args.silent_quit:
                return super().ftp_QUIT(line)

        def ftp_CWD(self, path):
            if message and os.path.isdir(path):
                self.push("250-Folder message:%s\r\n" % message)
            result = super().ftp_CWD(path)
            if args.drop_after_cwd is not None and path.endswith("/" + args.drop_after_cwd):
                self.close_when_done()
            return result

    RecordingHandler.authorizer = authorizer
    if message:
        RecordingHandler.banner = "FTP server ready." + message
    RecordingHandler.permit_foreign_addresses = False
    # Failed logins answer at once instead of after pyftpdlib's delay.
    RecordingHandler.auth_failed_timeout = 0

    logging.basicConfig(filename=os.path.join(args.dir, "ftp.log"), level=logging.INFO)
    server = FTPServer(("127.0.0.1", 0), RecordingHandler)
    port = server.socket.getsockname()[1]
    tmp = os.path.join(args.dir, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, os.path.join(args.dir, "port"))
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
