"""A loopback-only HTTPS server for the Windows update test: serves the files
of one folder, with the certificate and key given, on 127.0.0.1 and a free
port, which it prints as its first line. Each request is one line of the log
file: the path and the User-Agent.

    https_server.py FOLDER CERT KEY LOG
"""
import functools
import http.server
import ssl
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        with open(self.server.request_log, "a", encoding="utf-8") as f:
            f.write("%s %s\n" % (self.path, self.headers.get("User-Agent", "")))


def main():
    folder, cert, key, log = sys.argv[1:5]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
    server.request_log = log
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
