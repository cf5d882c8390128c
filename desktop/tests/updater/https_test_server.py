#!/usr/bin/env python3
"""HTTPS test server for the updater tests, on loopback only.

Usage: https_test_server.py CERT KEY DIR
Prints the chosen port on its first line of standard output. Every request is answered from
DIR/routes.json (read anew each time): {"/path?query": {"status": 200, "headers": {...},
"body": "text" | "body_file": "name", "delay": seconds, "chunks": n, "chunk_delay": seconds,
"length": false}}. Each request's path and headers are appended to DIR/requests.log as JSON.
"""
import http.server
import json
import os
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        folder = self.server.folder
        with open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers)}) + "\n")
        with open(os.path.join(folder, "routes.json")) as f:
            routes = json.load(f)
        route = routes.get(self.path, {"status": 404, "body": "Not Found"})
        if "body_file" in route:
            with open(os.path.join(folder, route["body_file"]), "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        time.sleep(route.get("delay", 0))
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if route.get("length", True):
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        chunks = max(1, route.get("chunks", 1))
        size = (len(body) + chunks - 1) // chunks or 1
        for start in range(0, len(body), size):
            self.wfile.write(body[start:start + size])
            self.wfile.flush()
            time.sleep(route.get("chunk_delay", 0))
        if not route.get("length", True):
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that give up early (time-limit tests) are expected


def main():
    cert, key, folder = sys.argv[1:4]
    server = Server(("127.0.0.1", 0), Handler)
    server.folder = folder
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
