#!/usr/bin/env python3
"""A loopback HTTP server for tests.

Answers GET /ok with 200, /missing with 404, /busy with 429 and /moved with a
redirect to /missing; anything else with 404. Binds 127.0.0.1 on a free port,
prints the port on its first line, then serves until it is killed. Each
request is appended to the file named by the first argument as one line:
the path, a tab, the User-Agent header.
"""

import http.server
import sys

ROUTES = {"/ok": 200, "/missing": 404, "/busy": 429}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[1], "a", encoding="utf-8") as log:
            log.write(f"{self.path}\t{self.headers.get('User-Agent', '')}\n")
        if self.path == "/moved":
            self.send_response(302)
            self.send_header("Location", "/missing")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        status = ROUTES.get(self.path, 404)
        body = f"status {status}\n".encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
