"""Servers for the Windows tests, on loopback; each prints its port as its first line.

  test-servers.py http <root>       files under <root>, as any web server serves them
  test-servers.py silent            takes connections and never says a word
  test-servers.py unruly            GET /drip: a 200 answer of 1000 bytes, one byte every 200 ms;
                                    GET /endless: a close-delimited body that never ends
  test-servers.py mute-after-login <tds port>
                                    relays pre-login and login to that TDS server, then reads
                                    and never answers
"""
import functools
import http.server
import socket
import sys
import threading
import time


class UnrulyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        try:
            if self.path == "/drip":
                for byte in b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"x" * 1000:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(0.2)
            elif self.path == "/endless":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
                block = bytes(range(ord("a"), ord("z") + 1)) * 2048
                while True:
                    self.wfile.write(block)
            else:
                self.send_error(404)
        except OSError:
            pass  # the client has gone, as it should
        self.close_connection = True

    def log_message(self, *args):
        pass


def read_exact(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def relay_message(source, target):
    """One TDS message: packets up to the one whose status has end-of-message set."""
    while True:
        header = read_exact(source, 8)
        target.sendall(header + read_exact(source, int.from_bytes(header[2:4], "big") - 8))
        if header[1] & 0x01:
            return


def mute_after_login(client, tds_port):
    try:
        with client, socket.create_connection(("127.0.0.1", tds_port)) as upstream:
            for _ in range(2):  # pre-login, then login
                relay_message(client, upstream)
                relay_message(upstream, client)
            while client.recv(4096):
                pass
    except OSError:
        pass


def main():
    if sys.argv[1] == "http":
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[2])
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        print(server.server_address[1], flush=True)
        server.serve_forever()
    elif sys.argv[1] == "silent":
        listener = socket.create_server(("127.0.0.1", 0))
        print(listener.getsockname()[1], flush=True)
        held = []
        while True:
            connection, _ = listener.accept()
            held.append(connection)
    elif sys.argv[1] == "unruly":
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), UnrulyHandler)
        server.daemon_threads = True
        print(server.server_address[1], flush=True)
        server.serve_forever()
    elif sys.argv[1] == "mute-after-login":
        listener = socket.create_server(("127.0.0.1", 0))
        print(listener.getsockname()[1], flush=True)
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=mute_after_login, args=(connection, int(sys.argv[2])), daemon=True).start()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
