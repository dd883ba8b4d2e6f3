#!/usr/bin/env python3
"""The fixture site: Python's http.server on 127.0.0.1, a free port.

  serve.py <directory> <port-file>

Serves <directory> over HTTP/1.1 (keep-alive) with "Cache-Control: no-store",
so that every page load fetches every subresource again, and logs nothing.
Writes the port it listens on to <port-file> once it accepts connections.
"""
import functools
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


def main():
    root, port_file = sys.argv[1], sys.argv[2]
    handler = functools.partial(Handler, directory=root)
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(httpd.server_address[1]))
    os.rename(tmp, port_file)
    httpd.serve_forever()


if __name__ == "__main__":
    main()
