#!/usr/bin/env python3
"""A real SMTP server on 127.0.0.1 for the mail tests (aiosmtpd, plain SMTP with AUTH allowed).

Usage: smtp_sink.py OUT_FILE [USER PASSWORD]
Prints "PORT <n>" once it listens. Every accepted mail is appended to OUT_FILE as one JSON line
with what Python's own mail parser reads from it: envelope, decoded subject and body, headers.
With USER and PASSWORD, logins are checked against them and required.
"""
import asyncio
import email
import email.header
import email.policy
import json
import logging
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Sink:
    def __init__(self, path):
        self.path = path

    async def handle_DATA(self, server, session, envelope):
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        # The legacy parser leaves the header as written: encoded words and folding.
        raw = email.message_from_bytes(envelope.original_content)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None,
            "subject": str(email.header.make_header(email.header.decode_header(message["Subject"]))),
            "raw_subject": raw["Subject"],
            "body": message.get_content(),
            "from": message["From"],
            "to": message["To"],
            "date": message["Date"],
            "message_id": message["Message-ID"],
            "content_type": message.get_content_type(),
            "charset": message.get_content_charset(),
            "transfer_encoding": message["Content-Transfer-Encoding"],
        }
        with open(self.path, "a", encoding="utf-8") as out:
            out.write(json.dumps(record, ensure_ascii=False) + "\n")
        return "250 OK"


def main():
    # AUTH without TLS is what these tests want; the server's warnings about it are noise here.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    path = sys.argv[1]
    credentials = (sys.argv[2].encode(), sys.argv[3].encode()) if len(sys.argv) > 3 else None

    def authenticate(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword) and (auth_data.login, auth_data.password) == credentials:
            return AuthResult(success=True, auth_data=auth_data)
        return AuthResult(success=False, handled=False)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Sink(path)

    def factory():
        if credentials:
            return SMTP(handler, authenticator=authenticate, auth_require_tls=False, auth_required=True)
        return SMTP(handler)

    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
