#!/usr/bin/env python3
"""Prints the VS_VERSIONINFO resource on standard input as lines: fixed=<file version>, then
<name>=<text> for each string of its StringFileInfo."""
import struct, sys
data = sys.stdin.buffer.read()
align = lambda offset: (offset + 3) & ~3
def node(offset):
    length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
    end, start = offset + length, offset + 6
    stop = start
    while data[stop:stop + 2] != b"\0\0":
        stop += 2
    key = data[start:stop].decode("utf-16-le")
    start = align(stop + 2)
    size = value_length * 2 if is_text else value_length
    value, children, child = data[start:start + size], [], align(start + size)
    while child < end:
        children.append(node(child))
        child = align(child + struct.unpack_from("<H", data, child)[0])
    return key, is_text, value, children
root = node(0)
signature, _, major_minor, patch_build = struct.unpack_from("<IIII", root[2])
assert signature == 0xFEEF04BD, "no VS_FIXEDFILEINFO"
print("fixed=%d.%d.%d.%d" % (major_minor >> 16, major_minor & 0xFFFF, patch_build >> 16,
                             patch_build & 0xFFFF))
for block in root[3]:
    for table in block[3] if block[0] == "StringFileInfo" else []:
        for key, _, value, _ in table[3]:
            print("%s=%s" % (key, value.decode("utf-16-le").rstrip("\0")))
