#!/usr/bin/env python3
"""Checks the demo desktop as a browser uses it: the VNC server greets with the RFB handshake,
websockify serves the noVNC page, and a WebSocket upgrade relays the same greeting. With --viewer,
connects as noVNC does instead, through the WebSocket up to the desktop's description, and stays
connected until ended.
usage: check-desktop.py <vnc port> <web port>
       check-desktop.py --viewer <web port>"""
import base64
import os
import re
import socket
import struct
import sys
import time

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


class WebSocket:
    """The client's end of a binary WebSocket: it masks what it sends, as a client must, and reads
    the server's frames as one stream."""

    def __init__(self, web_port):
        self.sock = connect(web_port)
        self.received = b""
        key = base64.b64encode(os.urandom(16))
        self.sock.sendall(b"GET /websockify HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\nSec-WebSocket-Key: " + key + b"\r\n"
                          b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: binary\r\n\r\n")
        head = read_head(self.sock)
        assert head.startswith(b"HTTP/1.1 101"), f"WebSocket upgrade: {head!r}"

    def read(self, count):
        # The relay may cut a message into several frames; a server's frames are not masked.
        while len(self.received) < count:
            opcode, length = read_exactly(self.sock, 2)
            assert opcode == 0x82 and length < 127, f"frame header {opcode:#x} {length}"
            if length == 126:
                (length,) = struct.unpack(">H", read_exactly(self.sock, 2))
            self.received += read_exactly(self.sock, length)
        data, self.received = self.received[:count], self.received[count:]
        return data

    def send(self, data):
        assert len(data) < 126
        mask = os.urandom(4)
        self.sock.sendall(bytes([0x82, 0x80 | len(data)]) + mask +
                          bytes(byte ^ mask[i % 4] for i, byte in enumerate(data)))


def check_websocket(web_port):
    websocket = WebSocket(web_port)
    greeting = websocket.read(12)
    websocket.sock.close()
    assert GREETING.fullmatch(greeting), f"greeting through the WebSocket {greeting!r}"


def view(web_port):
    """The RFB 3.8 handshake without a password, then the desktop's size and name."""
    websocket = WebSocket(web_port)
    greeting = websocket.read(12)
    assert greeting == b"RFB 003.008\n", f"greeting through the WebSocket {greeting!r}"
    websocket.send(greeting)
    (count,) = websocket.read(1)
    assert 1 in websocket.read(count), "no security type None"
    websocket.send(b"\x01")
    assert websocket.read(4) == b"\0\0\0\0", "security handshake failed"
    websocket.send(b"\x01")  # shared, as noVNC asks
    width, height, _, name_length = struct.unpack(">HH16sI", websocket.read(24))
    name = websocket.read(name_length)
    print(f"viewing {name.decode(errors='replace')}, {width}x{height}", flush=True)
    # Ended by the test once the desktop has noticed; ctest bounds the test.
    time.sleep(300)


def main():
    if sys.argv[1] == "--viewer":
        view(int(sys.argv[2]))
        return
    vnc_port, web_port = int(sys.argv[1]), int(sys.argv[2])
    check_vnc(vnc_port)
    check_viewer_page(web_port)
    check_websocket(web_port)
    print("VNC greeting, viewer page and WebSocket relay: ok")


if __name__ == "__main__":
    main()
