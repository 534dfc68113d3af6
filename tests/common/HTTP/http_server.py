#!/usr/bin/env python3
# The tests' HTTP server: plain HTTP and HTTPS (with the certificate and key given) on free ports of
# 127.0.0.1, printed as "<http port> <https port>" on the first line of standard output. It stops
# when its standard input closes. Every wait is bounded, so no request outlives a test by much.
#
# Routes (query arguments in brackets):
#   /echo                      the method, Content-Type, User-Agent and body it received, one a line
#   /bytes[n, type]            n bytes of "x", with that Content-Type (none when not given)
#   /nolength                  a body without Content-Length, ended by closing the connection
#   /claim[length]             claims a Content-Length of `length`, sends 10 bytes and closes
#   /stall                     headers and one byte, then nothing for 20 seconds
#   /endless[chunk, ms]        a body without length: chunks of `chunk` bytes, `ms` apart, until the
#                              client goes away (20 seconds or 256 MiB at most)
#   /trickle[n, ms]            n bytes, one every `ms` milliseconds
#   /gate[id]                  waits until /release of the same id (20 seconds at most); its arrival
#                              is listed by /arrivals
#   /release[id], /arrivals    opens a gate; the gates' ids in order of arrival, comma-separated
#   /forget                    forgets every gate and arrival (a test's fresh start)
#   /redirect[to, code]        a redirect (302 unless given) to `to`
#   /img/<name>[type]          a 2 x 3 PNG image, with that Content-Type (none when not given); 404
#                              when the name holds "missing"
#   any absolute request URL   (a proxy's request) 200 "proxied <url>"
import http.server
import os
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

gates = {}
arrivals = []
lock = threading.Lock()


def gate_event(gate_id):
    with lock:
        if gate_id not in gates:
            gates[gate_id] = threading.Event()
        return gates[gate_id]


def png_image():
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    width, height = 2, 3
    rows = b"".join(b"\x00" + b"\xff\x00\x00\xff" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def reply(self, code, body=b"", content_type=None, headers=()):
        self.send_response(code)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        if not self.path.startswith("/"):
            self.reply(200, ("proxied " + self.path).encode())
            return
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        route = url.path
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""

        if route == "/echo":
            text = "\n".join([self.command, self.headers.get("Content-Type", ""), self.headers.get("User-Agent", ""),
                              body.decode("latin-1")])
            self.reply(200, text.encode("latin-1"), "text/plain")
        elif route == "/bytes":
            self.reply(200, b"x" * int(query.get("n", "0")), query.get("type"))
        elif route == "/nolength":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"no length")
            self.close_connection = True
        elif route == "/claim":
            self.send_response(200)
            self.send_header("Content-Length", query.get("length", "4000000000"))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif route == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"s")
            self.wfile.flush()
            time.sleep(20)
            self.close_connection = True
        elif route == "/endless":
            chunk = b"e" * int(query.get("chunk", "65536"))
            pause = int(query.get("ms", "0")) / 1000.0
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            deadline = time.monotonic() + 20
            sent = 0
            try:
                while time.monotonic() < deadline and sent < (256 << 20):
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    sent += len(chunk)
                    if pause:
                        time.sleep(pause)
            except OSError:
                pass
            self.close_connection = True
        elif route == "/trickle":
            count = int(query.get("n", "10"))
            self.send_response(200)
            self.send_header("Content-Length", str(count))
            self.end_headers()
            for _ in range(count):
                self.wfile.write(b"t")
                self.wfile.flush()
                time.sleep(int(query.get("ms", "100")) / 1000.0)
        elif route == "/gate":
            gate_id = query.get("id", "")
            event = gate_event(gate_id)
            with lock:
                arrivals.append(gate_id)
            event.wait(20)
            self.reply(200, gate_id.encode())
        elif route == "/release":
            gate_event(query.get("id", "")).set()
            self.reply(200, b"released")
        elif route == "/forget":
            with lock:
                gates.clear()
                arrivals.clear()
            self.reply(200, b"forgotten")
        elif route == "/arrivals":
            with lock:
                text = ",".join(arrivals)
            self.reply(200, text.encode())
        elif route == "/redirect":
            self.reply(int(query.get("code", "302")), b"moved", "text/plain", [("Location", query.get("to", "/"))])
        elif route.startswith("/img/"):
            if "missing" in route:
                self.reply(404, b"not found", "text/plain")
            else:
                self.reply(200, png_image(), query.get("type"))
        else:
            self.reply(404, b"not found", "text/plain")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that gave up (a cancelled or timed-out request) is what several tests do.
        pass


def main():
    plain = Server(("127.0.0.1", 0), Handler)
    secure = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) >= 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for server in (plain, secure):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(plain.server_address[1], secure.server_address[1], flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
