#!/usr/bin/env python3
"""Prints the VS_VERSIONINFO resource on standard input as lines: fixed=<file version>, then
<name>=<text> for each string of its StringFileInfo."""
import struct
import sys


def aligned(offset):
    return (offset + 3) & ~3


def read_node(data, offset):
    """One node of the tree: its key, its value's bytes and its children."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    start = aligned(key_end + 2)
    size = value_length * 2 if is_text else value_length
    value = data[start:start + size]
    children, child = [], aligned(start + size)
    while child < end:
        children.append(read_node(data, child))
        child = aligned(child + struct.unpack_from("<H", data, child)[0])
    return key, value, children


def main():
    _, fixed, blocks = read_node(sys.stdin.buffer.read(), 0)
    signature, _, major_minor, patch_build = struct.unpack_from("<IIII", fixed)
    if signature != 0xFEEF04BD:
        sys.exit("no VS_FIXEDFILEINFO")
    print("fixed=%d.%d.%d.%d" % (major_minor >> 16, major_minor & 0xFFFF, patch_build >> 16,
                                 patch_build & 0xFFFF))
    for key, _, tables in blocks:
        for _, _, strings in tables if key == "StringFileInfo" else []:
            for name, text, _ in strings:
                print("%s=%s" % (name, text.decode("utf-16-le").rstrip("\0")))


main()
