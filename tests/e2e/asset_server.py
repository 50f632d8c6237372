#!/usr/bin/env python3
"""A loopback stand-in for a content delivery network: serves the files of one
folder over HTTP on 127.0.0.1 with a free port, printed on the first line of
standard output, and writes every request ("visit <path>") to standard error
as it arrives. Nothing is cached, so every page that names a file asks for it.

    asset_server.py <folder>
"""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".ttf": "font/ttf", ".js": "text/javascript"}

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        self.send_header("Access-Control-Allow-Origin", "*")
        super().end_headers()

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        sys.stderr.write("visit " + self.path + "\n")
        sys.stderr.flush()
        super().do_GET()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
