#!/usr/bin/env python3
"""Unpacks a WOFF (1.0) font into the TrueType/OpenType file it packs: woff2_compress reads only
those. Usage: woff_to_sfnt.py IN.woff OUT.ttf"""
import struct
import sys
import zlib

HEADER = struct.Struct(">4sIIHHIHHIIIII")
ENTRY = struct.Struct(">4sIIII")


def table_checksum(tag, body):
    padded = body + b"\0" * (-len(body) % 4)
    if tag == b"head" and len(padded) >= 12:
        # Summed with its checkSumAdjustment taken as zero.
        padded = padded[:8] + b"\0\0\0\0" + padded[12:]
    return sum(struct.unpack(f">{len(padded) // 4}I", padded)) & 0xFFFFFFFF


def unpack(data):
    if len(data) < HEADER.size:
        raise ValueError("shorter than a WOFF header")
    (signature, flavor, length, count, _, _, _, _, _, _, _, _, _) = HEADER.unpack_from(data)
    if signature != b"wOFF" or length != len(data):
        raise ValueError("not a whole WOFF file")
    if HEADER.size + count * ENTRY.size > len(data):
        raise ValueError("table directory past the end")
    tables = []
    for i in range(count):
        tag, offset, packed, size, checksum = ENTRY.unpack_from(data, HEADER.size + i * ENTRY.size)
        if offset + packed > len(data) or packed > size:
            raise ValueError(f"table {tag!r} out of bounds")
        body = data[offset:offset + packed]
        if packed < size:
            body = zlib.decompress(body)
        if len(body) != size:
            raise ValueError(f"table {tag!r} unpacks to {len(body)} bytes, not {size}")
        if table_checksum(tag, body) != checksum:
            raise ValueError(f"table {tag!r} does not match its checksum")
        tables.append((tag, checksum, body))
    tables.sort()
    # The sfnt's own directory: its search fields from the largest power of two <= count.
    power = 1 << (count.bit_length() - 1)
    out = bytearray(struct.pack(">IHHHH", flavor, count, power * 16, power.bit_length() - 1,
                                count * 16 - power * 16))
    offset = len(out) + count * 16
    for tag, checksum, body in tables:
        out += struct.pack(">4sIII", tag, checksum, offset, len(body))
        offset += (len(body) + 3) & ~3
    for _, _, body in tables:
        out += body + b"\0" * (-len(body) % 4)
    return bytes(out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        sfnt = unpack(f.read())
    with open(sys.argv[2], "wb") as f:
        f.write(sfnt)
