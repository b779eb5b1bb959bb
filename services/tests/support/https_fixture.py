#!/usr/bin/env python3
"""Local HTTP(S) peer for the online-services tests and benchmarks.

Serves the documents of a scenario file that the test rewrites between cases
(re-read whenever it changes), routed by host name and path, and writes one
JSON line per request to an access log as the request arrives, before it is
answered: once a client has its answer, the log already shows the request. It
listens only where it is told
(loopback, or any address inside the test's own network namespace), stops when
its standard input closes, and in any case after --lifetime seconds.

Scenario file:
  {"routes": {"<host><path>" or "<path>": REPLY, ...}, "default": REPLY}
REPLY:
  status      HTTP status (default 200)
  body        text body; body_file: path of a file to send instead
  headers     extra response headers
  delay       seconds to wait before answering
  close       true: drop the connection without an answer
  trickle     seconds to keep sending one byte every 0.1 s of a body that
              never ends (announced with a large Content-Length)
  size        send a body of this many bytes: the body text repeated (spaces
              when there is none), streamed rather than held
  gzip        true: send the body gzip-compressed ("Content-Encoding: gzip");
              with size, a small answer that inflates to a huge body
  by_client   {"<address>": REPLY, ...}: the reply for a request from that
              address (as this server sees it); others get this reply
"""
import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

LOCK = threading.Lock()
STATE = {"mtime": None, "scenario": {"routes": {}, "default": {"status": 404}}}
ARGS = None
COMPRESSED = {}  # (pattern, size) -> gzip bytes, made once per process
CHUNK = 1 << 20


def scenario():
    with LOCK:
        try:
            mtime = os.stat(ARGS.scenario).st_mtime_ns
        except OSError:
            return STATE["scenario"]
        if mtime != STATE["mtime"]:
            try:
                with open(ARGS.scenario, encoding="utf-8") as f:
                    STATE["scenario"] = json.load(f)
                STATE["mtime"] = mtime
            except (OSError, ValueError):
                pass  # half-written: keep the previous one, re-read next time
        return STATE["scenario"]


def log_request(entry):
    with LOCK:
        with open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # As web servers do (TCP_NODELAY): the headers and the body go out as two writes, and with
    # Nagle's algorithm the body's last segment waited for the client's delayed acknowledgement,
    # about 40 ms per answer, which a service's server never adds.
    disable_nagle_algorithm = True
    server_version = "ZavixFixture/1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        host = self.headers.get("Host", "")
        if host.startswith("["):
            host = host[1:host.find("]")]
        else:
            host = host.rsplit(":", 1)[0] if host.count(":") == 1 else host
        path = urlsplit(self.path).path
        sc = scenario()
        routes = sc.get("routes", {})
        reply = routes.get(host + path, routes.get(path, sc.get("default", {"status": 404})))
        reply = reply.get("by_client", {}).get(self.client_address[0], reply)
        log_request({"time": time.time(), "port": self.server.server_address[1],
                     "client": self.client_address[0], "host": host, "path": path,
                     "status": reply.get("status", 200)})
        try:
            self.answer(reply)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, socket.timeout, OSError):
            self.close_connection = True

    def answer(self, reply):
        delay = float(reply.get("delay", 0))
        end = time.time() + delay
        while time.time() < end:
            time.sleep(min(0.05, end - time.time()))
        if reply.get("close"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        status = int(reply.get("status", 200))
        if "body_file" in reply:
            with open(reply["body_file"], "rb") as f:
                body = f.read()
        else:
            body = reply.get("body", "").encode("utf-8")
        headers = dict(reply.get("headers", {}))
        headers.setdefault("Content-Type", "application/json")
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        trickle = float(reply.get("trickle", 0))
        if trickle > 0:
            self.send_header("Content-Length", str(1 << 30))
            self.end_headers()
            stop = time.time() + trickle
            while time.time() < stop:
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(0.1)
            self.close_connection = True
            return
        size = reply.get("size")
        if reply.get("gzip"):
            body = gzipped(body, size)
            self.send_header("Content-Encoding", "gzip")
        elif size is not None:
            self.send_header("Content-Length", str(int(size)))
            self.end_headers()
            for chunk in repeated(body, int(size)):
                self.wfile.write(chunk)
            self.wfile.flush()
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()


def repeated(pattern, size):
    """The pattern (spaces when empty) repeated to size bytes, in chunks."""
    pattern = pattern or b" "
    block = (pattern * (CHUNK // len(pattern) + 1))[:CHUNK]
    left = size
    while left > 0:
        yield block[:min(left, CHUNK)]
        left -= CHUNK


def gzipped(body, size):
    key = (body, size)
    with LOCK:
        if key not in COMPRESSED:
            chunks = [body] if size is None else repeated(body, int(size))
            z = zlib.compressobj(9, zlib.DEFLATED, 31)
            parts = [z.compress(chunk) for chunk in chunks]
            parts.append(z.flush())
            COMPRESSED[key] = b"".join(parts)
        return COMPRESSED[key]


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context):
        family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.address_family = family
        self.context = context
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the connection's own thread, so a client
        # that stalls or refuses the certificate holds up nobody else.
        if self.context is not None:
            request.settimeout(30)
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                log_request({"time": time.time(), "port": self.server_address[1],
                             "tlsError": str(e)})
                return
        super().finish_request(request, client_address)


def tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--https-port", type=int, default=-1)
    p.add_argument("--http-port", type=int, default=-1)
    p.add_argument("--untrusted-port", type=int, default=-1)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--untrusted-cert")
    p.add_argument("--untrusted-key")
    p.add_argument("--scenario", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--lifetime", type=float, default=600)
    ARGS = p.parse_args()

    servers = {}
    if ARGS.https_port >= 0:
        servers["https"] = Server((ARGS.bind, ARGS.https_port), tls_context(ARGS.cert, ARGS.key))
    if ARGS.http_port >= 0:
        servers["http"] = Server((ARGS.bind, ARGS.http_port), None)
    if ARGS.untrusted_port >= 0:
        servers["untrusted"] = Server((ARGS.bind, ARGS.untrusted_port),
                                      tls_context(ARGS.untrusted_cert, ARGS.untrusted_key))
    for s in servers.values():
        threading.Thread(target=s.serve_forever, daemon=True).start()
    ports = " ".join("%s=%d" % (k, s.server_address[1]) for k, s in servers.items())
    print("READY " + ports, flush=True)

    # Ends with the parent (standard input closed) or at the end of its lifetime.
    watcher = threading.Thread(target=lambda: sys.stdin.read(), daemon=True)
    watcher.start()
    watcher.join(ARGS.lifetime)
    for s in servers.values():
        s.shutdown()


if __name__ == "__main__":
    main()
