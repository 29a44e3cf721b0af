"""A loopback-only HTTPS server for the Windows update test: serves the files
of one folder, with the certificate and key given, on 127.0.0.1 and a free
port, which it prints as its first line. Each request is one line of the log
file: the path and the User-Agent. A request for a name ending in
"tohttp.zip" is redirected to tarnwick-2.0.0-win64.zip on a plain-http server
of the same folder (another loopback port, its requests logged after
"http:"), so a client that followed the redirect would get the archive.

    https_server.py FOLDER CERT KEY LOG
"""
import functools
import http.server
import ssl
import sys
import threading


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        with open(self.server.request_log, "a", encoding="utf-8") as f:
            f.write("%s%s %s\n" % (self.server.log_prefix, self.path, self.headers.get("User-Agent", "")))

    def do_GET(self):
        if self.path.endswith("/tohttp.zip"):
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/tarnwick-2.0.0-win64.zip" % self.server.plain_port)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()


def main():
    folder, cert, key, log = sys.argv[1:5]
    handler = functools.partial(Handler, directory=folder)
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    plain.request_log = log
    plain.log_prefix = "http:"
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.request_log = log
    server.log_prefix = ""
    server.plain_port = plain.server_address[1]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
