#!/usr/bin/env python3
"""Checks the demo desktop as a browser uses it: the VNC server greets with the RFB handshake,
websockify serves the noVNC page, and a WebSocket upgrade relays the same greeting.
usage: check-desktop.py <vnc port> <web port>"""
import base64
import os
import re
import socket
import sys

GREETING = re.compile(rb"RFB 003\.00\d\n")


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise AssertionError(f"connection closed after {data!r}")
        data += chunk
    return data


def read_head(sock):
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        head += read_exactly(sock, 1)
    return head


def connect(port):
    # Generous: on a loaded machine the servers may answer slowly, and ctest bounds the test.
    return socket.create_connection(("127.0.0.1", port), timeout=60)


def check_vnc(vnc_port):
    with connect(vnc_port) as sock:
        greeting = read_exactly(sock, 12)
    assert GREETING.fullmatch(greeting), f"VNC greeting {greeting!r}"


def check_viewer_page(web_port):
    with connect(web_port) as sock:
        sock.sendall(b"GET /vnc.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        head = read_head(sock)
        body = b""
        while chunk := sock.recv(65536):
            body += chunk
    assert head.startswith(b"HTTP/1.1 200") or head.startswith(b"HTTP/1.0 200"), f"vnc.html: {head!r}"
    assert b"noVNC" in body, "vnc.html is not the noVNC viewer"


def check_websocket(web_port):
    key = base64.b64encode(os.urandom(16))
    with connect(web_port) as sock:
        sock.sendall(b"GET /websockify HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                     b"Connection: Upgrade\r\nSec-WebSocket-Key: " + key + b"\r\n"
                     b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: binary\r\n\r\n")
        head = read_head(sock)
        assert head.startswith(b"HTTP/1.1 101"), f"WebSocket upgrade: {head!r}"
        # The relay may cut the greeting into several frames; a server's frames are not masked,
        # and ones this short carry their length in the second byte.
        greeting = b""
        while len(greeting) < 12:
            opcode, length = read_exactly(sock, 2)
            assert opcode == 0x82 and length < 126, f"frame header {opcode:#x} {length}"
            greeting += read_exactly(sock, length)
    assert GREETING.fullmatch(greeting), f"greeting through the WebSocket {greeting!r}"


def main():
    vnc_port, web_port = int(sys.argv[1]), int(sys.argv[2])
    check_vnc(vnc_port)
    check_viewer_page(web_port)
    check_websocket(web_port)
    print("VNC greeting, viewer page and WebSocket relay: ok")


if __name__ == "__main__":
    main()
