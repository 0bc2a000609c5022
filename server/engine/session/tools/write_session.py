#!/usr/bin/env python3
"""Writes a small host session as the server records it, for playback without the host:

    python3 write_session.py OUT.session [--width 320 --height 240 --max-passes 64]
    Prismhost --session_playback OUT.session --no_ui true --render_file out.png --max_passes 64

The scene is a unit cube (its top in a material of its own) on a ground quad, seen from above at an
angle under the sun: hello, begin session, sync begin, materials, meshes, instances, camera, sun,
sync end.
Standard library only; every integer little-endian.
"""

import argparse
import struct
import sys
import time

SESSION_MAGIC = 0x0F0E0D0B
HELLO_MARKER = 1000
NAME_SIZE = 256

INIT_SESSION, SYNC_BEGIN, SYNC_END = 1, 2, 3
NEW_MATERIAL, NEW_MESH, NEW_INSTANCE = 4, 5, 6
UPDATE_VIEW, RENDERING_OPTIONS, SUN_DIRECTION = 11, 12, 15

VISIBLE, CASTS_SHADOWS, RECEIVES_SHADOWS = 1, 4, 8
FACE_CAST, FACE_RECEIVE = 1, 2


def fixed_text(text, size, room):
    data = text.encode("ascii")[:room]
    return data + b"\0" * (size - len(data))


def hello(client="Session Writer", product="Corvane Session Writer", plugin_id=1, version=(1, 0, 0)):
    data = struct.pack("<5I", HELLO_MARKER, plugin_id, *version)
    data += fixed_text(client, NAME_SIZE, NAME_SIZE - 1) + fixed_text(product, NAME_SIZE, NAME_SIZE - 1)
    assert len(data) == 532
    return data


def init_session(width, height, max_passes, fractional_passes=0, denoise=0.0, tone="DSLR_RGB"):
    return struct.pack("<4if", width, height, max_passes, fractional_passes, denoise) + fixed_text(tone, 64, 64)


def colour(r, g, b):
    return r | g << 8 | b << 16


def material(material_id, name, rgb):
    data = struct.pack("<7I", material_id, 255, 0, colour(*rgb), 0, 0, 0) + b"\0" * 12
    data += struct.pack("<2f", 1.0, 1.0) + fixed_text(name, NAME_SIZE, NAME_SIZE - 1)
    assert len(data) == 304
    return data


def mesh(mesh_id, faces):
    """faces: (front material, back material, flags, points [(x, y, z)], normal, triangles)."""
    points = sum(len(f[3]) for f in faces)
    triangles = sum(len(f[5]) for f in faces)
    out = struct.pack("<4I", mesh_id, len(faces), points, triangles)
    positions = normals = front = back = indices = b""
    for front_material, back_material, flags, pts, normal, tris in faces:
        out += struct.pack("<I2i3I", 0, front_material, back_material, len(pts), len(tris), flags)
        for p in pts:
            positions += struct.pack("<3f", *p)
            normals += struct.pack("<3f", *normal)
            front += struct.pack("<3f", p[0], p[1], 1.0)
            back += struct.pack("<3f", p[0], p[1], 1.0)
        for t in tris:
            indices += struct.pack("<3I", *t)
    out += positions + normals + front + back + indices
    assert len(out) == 16 + 24 * len(faces) + 48 * points + 12 * triangles
    return out


def box_faces(material_id, size, flags, top_material_id=None):
    s = size
    quads = [  # points counter-clockwise seen from outside, and the outward normal
        ([(0, 0, s), (s, 0, s), (s, s, s), (0, s, s)], (0, 0, 1)),
        ([(0, 0, 0), (0, s, 0), (s, s, 0), (s, 0, 0)], (0, 0, -1)),
        ([(0, 0, 0), (s, 0, 0), (s, 0, s), (0, 0, s)], (0, -1, 0)),
        ([(s, s, 0), (0, s, 0), (0, s, s), (s, s, s)], (0, 1, 0)),
        ([(s, 0, 0), (s, s, 0), (s, s, s), (s, 0, s)], (1, 0, 0)),
        ([(0, s, 0), (0, 0, 0), (0, 0, s), (0, s, s)], (-1, 0, 0)),
    ]
    top = material_id if top_material_id is None else top_material_id
    return [(top if n == (0, 0, 1) else material_id, top if n == (0, 0, 1) else material_id, flags, pts, n,
             [(0, 1, 2), (0, 2, 3)]) for pts, n in quads]


def instance(instance_id, mesh_id, material_id, flags, translate):
    matrix = [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, translate[0], translate[1], translate[2], 1.0]
    return struct.pack("<5I16f", instance_id, mesh_id, material_id, flags, 0, *matrix)


def text(*tokens):
    return (" ".join(str(t) for t in tokens) + " \n").encode("ascii") + b"\0"


def record(message_type, payload, stamp):
    header = struct.pack("<IIq", message_type, 24 + len(payload), stamp)
    checksum = sum(header[:16])
    return header + struct.pack("<II", checksum, 0) + payload


def session_messages(width, height, max_passes):
    ground = [(2, 2, FACE_CAST | FACE_RECEIVE, [(-5, -5, 0), (5, -5, 0), (5, 5, 0), (-5, 5, 0)], (0, 0, 1),
               [(0, 1, 2), (0, 2, 3)])]
    return [
        (INIT_SESSION, init_session(width, height, max_passes)),
        (SYNC_BEGIN, b""),
        (NEW_MATERIAL, material(1, "Terracotta", (200, 90, 60))),
        (NEW_MATERIAL, material(2, "Grass", (90, 150, 70))),
        (NEW_MATERIAL, material(3, "Roof", (230, 200, 80))),
        # The box's top has a material of its own: the instance binds two partitions.
        (NEW_MESH, mesh(1, box_faces(1, 1.0, FACE_CAST | FACE_RECEIVE, top_material_id=3))),
        (NEW_MESH, mesh(2, ground)),
        (NEW_INSTANCE, instance(1, 1, 1, VISIBLE | CASTS_SHADOWS | RECEIVES_SHADOWS, (-0.5, -0.5, 0.0))),
        (NEW_INSTANCE, instance(2, 2, 2, VISIBLE | RECEIVES_SHADOWS, (0.0, 0.0, 0.0))),
        (RENDERING_OPTIONS, struct.pack("<I", 1 | 2)),
        # eye, target, up, perspective, three lens values, vertical field of view (45 degrees, in
        # radians as on the wire), image plane offset and scale
        (UPDATE_VIEW, text(4, -5, 3.5, 0, 0, 0.5, 0, 0, 1, 0, 35, 24, 36, 0.785398, 0, 0, 1)),
        (SUN_DIRECTION, text(0.4, -0.3, 0.87)),
        (SYNC_END, b""),
    ]


def write_session(path, messages, stamp=None, hello_bytes=None):
    stamp = int(time.time()) if stamp is None else stamp
    with open(path, "wb") as out:
        out.write(struct.pack("<I", SESSION_MAGIC) + (hello_bytes or hello()))
        for message_type, payload in messages:
            out.write(record(message_type, payload, stamp))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path")
    parser.add_argument("--width", type=int, default=320)
    parser.add_argument("--height", type=int, default=240)
    parser.add_argument("--max-passes", type=int, default=64)
    parser.add_argument("--stamp", type=int, default=None, help="the records' time stamp (now when not given)")
    args = parser.parse_args(argv)
    write_session(args.path, session_messages(args.width, args.height, args.max_passes), args.stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
