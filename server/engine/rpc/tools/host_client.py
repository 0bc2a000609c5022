#!/usr/bin/env python3
"""An independent host client for the render server's request channel, written from the wire
layouts alone (packet header, hello and message payloads); standard library only.

    python3 host_client.py PORT TEXTURE_FILE

Sends a hello, a begin session, a sync, a material with a texture, a mesh, an instance, a camera
and a sync end, then malformed payloads, then one more valid message whose acknowledgement shows
that the connection is still served. A second client's hello must then get a Reject. Exits 0 when
every answer was the expected one.
"""

import socket
import struct
import sys

MAGIC = b"BIN\0"
HEADER_SIZE = 52
HELLO, ACK, REJECT, MESSAGE = 1, 2, 3, 6
ACK_REQUESTED, QUEUE_FRONT, FLUSH_QUEUE = 2, 4, 8


def packet(kind, msg_type, payload=b"", flags=0):
    header = MAGIC + struct.pack("<4I", len(payload), kind, flags, msg_type) + b"\0" * 32
    assert len(header) == HEADER_SIZE
    return header + payload


def text_field(text, size):
    data = text.encode("ascii")[: size - 1]
    return data + b"\0" * (size - len(data))


def hello_packet(client):
    payload = struct.pack("<5I", 1000, 1002, 1, 2, 24) + text_field(client, 256) + text_field("Python Host", 256)
    assert len(payload) == 532
    return packet(HELLO, 0, payload, ACK_REQUESTED | QUEUE_FRONT | FLUSH_QUEUE)


def receive_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def reply_kind(sock):
    header = receive_exactly(sock, HEADER_SIZE)
    if len(header) != HEADER_SIZE or header[:4] != MAGIC:
        return None
    return struct.unpack_from("<I", header, 8)[0]


def init_session(width, height, passes, fractional, denoise, tone):
    return struct.pack("<4if", width, height, passes, fractional, denoise) + text_field(tone, 65)[:64]


def material(mat_id, name, colour, path=None, mat_type=0, use_alpha=0, alpha=255):
    source = 1 if path is not None else 0
    data = struct.pack("<7I", mat_id, alpha, use_alpha, colour, mat_type, source, 0) + b"\0" * 12
    data += struct.pack("<2f", 1.0, 1.0) + text_field(name, 256)
    if path is not None:
        data += path.encode("utf-8") + b"\0"
    return data


def mesh(mesh_id, faces):
    """faces: (front, back, flags, points [(x, y, z)], triangles [(a, b, c)])"""
    points = sum(len(f[3]) for f in faces)
    triangles = sum(len(f[4]) for f in faces)
    data = struct.pack("<4I", mesh_id, len(faces), points, triangles)
    for front, back, flags, pts, tris in faces:
        data += struct.pack("<IiiIII", 0, front, back, len(pts), len(tris), flags)
    for stream in range(4):
        for face in faces:
            for p in face[3]:
                data += struct.pack("<3f", *(p if stream == 0 else (0.0, 0.0, 1.0)))
    for face in faces:
        for t in face[4]:
            data += struct.pack("<3I", *t)
    assert len(data) == 16 + 24 * len(faces) + 48 * points + 12 * triangles
    return data


def instance(inst_id, mesh_id, mat_id, flags, colour, matrix):
    return struct.pack("<5I16f", inst_id, mesh_id, mat_id, flags, colour, *matrix)


def main():
    port = int(sys.argv[1])
    texture = sys.argv[2]
    failures = []

    client = socket.create_connection(("127.0.0.1", port), timeout=20)
    client.sendall(hello_packet("Python Client"))
    if reply_kind(client) != ACK:
        failures.append("the hello was not acknowledged")
    # The server asks for the scene on the back channel once it is ready for it.
    back = socket.create_connection(("127.0.0.1", port + 1), timeout=20)
    header = receive_exactly(back, HEADER_SIZE)
    if len(header) != HEADER_SIZE or struct.unpack_from("<II", header, 4) != (0, MESSAGE) or \
            struct.unpack_from("<I", header, 16)[0] != 41:
        failures.append("no sync request on the back channel")

    square = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (1.0, 1.0, 0.0)]
    good = [
        (1, init_session(320, 240, 64, 1, 0.0, "Linear")),
        (2, b""),
        (4, material(4, "Wood", 0x000080FF, texture, mat_type=1)),
        (5, mesh(9, [(4, 4, 3, square, [(0, 1, 2)]), (4, 4, 3, square, [(2, 1, 0)])])),
        (6, instance(1, 9, 4, 1 | 4 | 8, 0x0000FF00, [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])),
        (11, b"0 -10 5  0 0 0  0 0 1  0 35 24 36 0.6 0 0 1\0"),
        (3, b""),
    ]
    malformed = [
        (5, mesh(9, [(4, 4, 3, square, [(0, 1, 2)])])[:-1]),   # one byte short
        (5, mesh(9, [(4, 4, 3, square, [(0, 1, 3)])])),        # an index at the face's point count
        (4, material(5, "Short", 0)[:303]),                     # below the fixed part
        (12, b"\x05\0\0"),                                       # options need 4 bytes
        (37, struct.pack("<3i", 1, 2, 3)),                       # view size needs 8
        (11, b"0 0 0 0 0 1 0 1 0 2 35\0"),                       # projection 2
        (26, b"1 0 0 1 1e39\0"),                                 # not a finite float
    ]
    for msg_type, payload in good + malformed:
        client.sendall(packet(MESSAGE, msg_type, payload))
    # Still served after the refusals: this one asks for its acknowledgement.
    client.sendall(packet(MESSAGE, 21, struct.pack("<I", 4), ACK_REQUESTED))
    if reply_kind(client) != ACK:
        failures.append("the message after the malformed ones was not acknowledged")

    # One client per server: a second one is turned away once it is heard.
    second = socket.create_connection(("127.0.0.1", port), timeout=20)
    second.sendall(hello_packet("Second Client"))
    if reply_kind(second) != REJECT:
        failures.append("the second client's hello was not rejected")
    if second.recv(1) != b"":
        failures.append("the second client's connection stayed open")
    second.close()
    client.close()
    back.close()

    for failure in failures:
        print("host_client:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
