#!/usr/bin/env python3
"""HTTPS server for the error-report tests.

Usage: report_server.py WORKDIR OPENSSL

Makes a CA and a certificate for 127.0.0.1 in WORKDIR with openssl, listens on
an unused port of 127.0.0.1 and prints one JSON object per line on stdout:
  {"ready": PORT, "ca": PATH}       once, when it accepts connections
  {"request": {...}}                for every request, with the multipart body
                                    parsed by the email package
Each answer is taken from WORKDIR/reply.json ({"status": N, "body_hex": "...",
"hold": [CODE, ...]}) when that file exists, else 200 with an empty JSON
object. A request whose err_code is listed under "hold" is answered only once
WORKDIR/release-HEX (HEX: the code's UTF-8 bytes in hex) or WORKDIR/release-all
exists, or after 60 s.
"""

import json
import os
import ssl
import subprocess
import sys
import threading
import time
from email import policy
from email.parser import BytesParser
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

workdir, openssl = sys.argv[1], sys.argv[2]
out_lock = threading.Lock()


def emit(obj):
    with out_lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def run(*args):
    subprocess.run([openssl, *args], cwd=workdir, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates():
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Report Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(workdir, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


def parse_form(content_type, body):
    """The parts of a multipart/form-data body, or None when it is not one."""
    raw = b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body
    message = BytesParser(policy=policy.HTTP).parsebytes(raw)
    if not message.is_multipart() or message.defects:
        return None
    fields = []
    for part in message.iter_parts():
        if part.defects:
            return None
        fields.append({
            "name": part.get_param("name", header="content-disposition"),
            "disposition": part.get("Content-Disposition"),
            "headers": [k.lower() for k in part.keys()],
            "value_hex": (part.get_payload(decode=True) or b"").hex(),
        })
    return fields


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        content_type = self.headers.get("Content-Type", "")
        fields = parse_form(content_type, body)
        emit({"request": {
            "method": self.command,
            "path": self.path,
            "content_type": content_type,
            "fields": fields,
        }})
        code = next((bytes.fromhex(f["value_hex"]) for f in fields or []
                     if f["name"] == "err_code"), b"")
        self.answer(code)

    def answer(self, code):
        status, payload, hold = 200, b"{}", []
        try:
            with open(os.path.join(workdir, "reply.json")) as f:
                reply = json.load(f)
            status, payload = reply["status"], bytes.fromhex(reply["body_hex"])
            hold = [c.encode("utf-8") for c in reply.get("hold", [])]
        except FileNotFoundError:
            pass
        if code in hold:
            releases = [os.path.join(workdir, "release-" + code.hex()),
                        os.path.join(workdir, "release-all")]
            deadline = time.monotonic() + 60
            while (not any(os.path.exists(r) for r in releases)
                   and time.monotonic() < deadline):
                time.sleep(0.02)
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(payload)
        self.close_connection = True


def main():
    make_certificates()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(workdir, "server.pem"),
                            os.path.join(workdir, "server.key"))
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    emit({"ready": server.server_address[1], "ca": os.path.join(workdir, "ca.pem")})
    server.serve_forever()


if __name__ == "__main__":
    main()
