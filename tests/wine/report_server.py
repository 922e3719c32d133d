#!/usr/bin/env python3
"""The API server's error-report endpoint for the Windows program under Wine.

    report_server.py ADDRESS PORT CERT KEY OUT

Serves HTTPS on ADDRESS:PORT (a loopback address) with the certificate CERT
and its key KEY. Each event goes to OUT as one JSON line, with "server", the
certificate's file name without its extension, so that the events of two
servers run one after the other can be told apart:
  {"tls": "done"}                               a connection through its handshake
  {"tls": "failed", "error": ...}              a handshake the client broke off
  {"tls": "closed without a request"}          a connection the client dropped
                                                after its handshake
  {"path": ..., "fields": [[name, value], ...]} a POST, its form fields in order
A client that judges the certificate only after the handshake (Schannel does)
shows as a finished handshake, closed without a request.
Every POST is answered with 200 and a small JSON body. Prints "listening"
once it accepts connections; ends by itself after ten minutes.
"""
import email.parser
import email.policy
import http.server
import json
import os
import ssl
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        head = ("Content-Type: %s\r\n\r\n" % self.headers.get("Content-Type", "")).encode()
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
        fields = []
        if message.is_multipart():
            for part in message.iter_parts():
                name = part.get_param("name", header="content-disposition")
                value = part.get_payload(decode=True) or b""
                fields.append([name, value.decode("utf-8", "replace")])
        self.requested = True
        self.server.record({"path": self.path, "fields": fields})
        reply = b'{"code":0,"msg":"ok"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    def __init__(self, address, context, out, name):
        super().__init__(address, Handler)
        self.context = context
        self.out = out
        self.name = name
        self.lock = threading.Lock()

    def record(self, event):
        event["server"] = self.name
        with self.lock, open(self.out, "a", encoding="utf-8") as f:
            f.write(json.dumps(event, ensure_ascii=False) + "\n")

    def finish_request(self, request, client_address):
        # The handshake here, on the connection's own thread: one that fails
        # is recorded, and the server goes on.
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.record({"tls": "failed", "error": str(error)})
            return
        self.record({"tls": "done"})
        handler = self.RequestHandlerClass(request, client_address, self)
        if not getattr(handler, "requested", False):
            self.record({"tls": "closed without a request"})

    def handle_error(self, request, client_address):
        pass


def main():
    address, port, cert, key, out = sys.argv[1:6]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    name = os.path.splitext(os.path.basename(cert))[0]
    server = Server((address, int(port)), context, out, name)
    threading.Timer(600, server.shutdown).start()
    print("listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
