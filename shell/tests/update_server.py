#!/usr/bin/env python3
"""A tiny https server for the update-check tests.

usage: update_server.py CERT KEY PORTFILE MODE
MODE "reply:<text>" answers /cmupdatecheck.php with the text (\\n as line feed) and records the
query in PORTFILE + ".query"; MODE "hang" accepts and never answers. The chosen port is written
to PORTFILE once the server listens.
"""
import http.server
import socket
import ssl
import sys
import threading
import time

cert, key, portfile, mode = sys.argv[1:5]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if mode == "hang":
            time.sleep(3600)
            return
        with open(portfile + ".query", "w") as f:
            f.write(self.path)
        body = mode[len("reply:"):].replace("\\n", "\n").encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.replace(portfile + ".tmp", portfile)
server.serve_forever()
