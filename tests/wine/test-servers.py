"""Servers for the Windows tests, on loopback; each prints its port as its first line.

  test-servers.py http <root>   files under <root>, as any web server serves them
  test-servers.py silent        takes connections and never says a word
"""
import functools
import http.server
import socket
import sys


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
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
