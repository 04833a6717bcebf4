#!/usr/bin/python3
"""A real SMTP server on loopback (aiosmtpd) that records what its clients do.

Run: smtp_recorder.py --dir DIR [--auth "LOGIN PLAIN"] [--user U --password P]
                      [--refuse ADDRESS]... [--no-ehlo]

It listens on a free port of 127.0.0.1, writes that port to DIR/port once it
accepts connections, and appends one line per event to DIR/events.log, each
field base64-encoded and separated by tabs:

  CMD   verb argument             every command line, in order
  AUTH  mechanism login password accepted(1/0)
  MAIL  message mail-from rcpt... one accepted message, bytes after DATA
  HEAD  defects subject from to... the same message's header as Python's
                                  email package decodes it: the number of
                                  defects it found, the subject, and each
                                  address as "display-name <address>"

Every line is written before the server replies to the command, so a client
that has its reply finds the line in the file.
"""

import argparse
import asyncio
import base64
import email
import email.header
import email.policy
import email.utils
import os
import re
import signal

from aiosmtpd.smtp import SMTP, AuthResult


def b64(value):
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    return base64.b64encode(value or b"").decode("ascii")


def unfolded(value):
    return re.sub(r"\r?\n(?=[ \t])", "", value)


def decoded_text(value):
    """A header text unfolded, its encoded words decoded. The older decoder
    of the email package is used: the newer address parser keeps the blanks
    between two encoded words of a display name, which RFC 2047 drops."""
    return str(email.header.make_header(email.header.decode_header(unfolded(value))))


def decoded_header(data):
    """The HEAD fields of a message (see above)."""
    message = email.message_from_bytes(data, policy=email.policy.default)
    defects = len(message.defects) + sum(len(value.defects) for value in message.values())
    raw = email.message_from_bytes(data)
    addresses = {}
    for name in ("From", "To"):
        pairs = email.utils.getaddresses([unfolded(v) for v in raw.get_all(name, [])])
        addresses[name] = ["%s <%s>" % (decoded_text(shown), address)
                           for shown, address in pairs]
    subject = decoded_text(raw.get("Subject", ""))
    return [str(defects), subject, (addresses["From"] or [""])[0]] + addresses["To"]


class Recorder:
    def __init__(self, path, refused, no_ehlo):
        self.file = open(path, "a", encoding="ascii")
        self.refused = {r.lower() for r in refused}
        self.no_ehlo = no_ehlo

    def write(self, kind, *fields):
        self.file.write("\t".join([kind] + [b64(f) for f in fields]) + "\n")
        self.file.flush()

    # Handler hooks of aiosmtpd.
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        if self.no_ehlo:
            session.extended_smtp = False
            return ["502 5.5.2 EHLO not supported here"]
        session.host_name = hostname
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.write("MAIL", envelope.original_content, envelope.mail_from, *envelope.rcpt_tos)
        self.write("HEAD", *decoded_header(envelope.original_content))
        return "250 OK: queued"

    def authenticator(self, user, password):
        def check(server, session, envelope, mechanism, auth_data):
            ok = auth_data.login == user.encode() and auth_data.password == password.encode()
            self.write("AUTH", mechanism, auth_data.login, auth_data.password, "1" if ok else "0")
            # handled=False: aiosmtpd answers a refusal with its 535 line.
            return AuthResult(success=ok, handled=False)

        return check


class RecordingSMTP(SMTP):
    """Logs every command line before aiosmtpd handles it."""

    def __init__(self, recorder, *args, **kwargs):
        super().__init__(*args, **kwargs)
        for verb, method in list(self._smtp_methods.items()):
            self._smtp_methods[verb] = self._logged(recorder, verb, method)

    @staticmethod
    def _logged(recorder, verb, method):
        async def run(arg):
            recorder.write("CMD", verb, arg or "")
            return await method(arg)

        return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--auth", default="LOGIN PLAIN",
                        help="mechanisms to offer; empty offers no AUTH")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--no-ehlo", action="store_true")
    args = parser.parse_args()

    recorder = Recorder(os.path.join(args.dir, "events.log"), args.refuse, args.no_ehlo)
    offered = args.auth.split()
    options = dict(
        hostname="recorder.test",
        authenticator=recorder.authenticator(args.user, args.password),
        # Plain-text AUTH without TLS is what the tests exercise; without
        # offered mechanisms AUTH stays behind the (absent) TLS layer.
        auth_require_tls=not offered,
        auth_exclude_mechanism=[m for m in ("LOGIN", "PLAIN") if m not in offered],
    )

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: RecordingSMTP(recorder, recorder, loop=loop, **options),
                           host="127.0.0.1", port=0))
    port = server.sockets[0].getsockname()[1]
    tmp = os.path.join(args.dir, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, os.path.join(args.dir, "port"))

    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_signal_handler(signal.SIGINT, loop.stop)
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
