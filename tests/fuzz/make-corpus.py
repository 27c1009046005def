#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: a handful of small packs in real layouts (the
writer's own, other programs' block orders, odd fields) and a few near misses, GFF files (a
module.ifo with its hak list, one of every field type) for the GFF reader, a few 2DA tables for
the table reader, GFF as JSON, two talk tables (one with a text shared by two entries), a key file with a BIF for the key and BIF readers, small DDS and PLT
textures for the texture decoder, E1.0 packs (compressed buffers among them) and V1.1 packs for
the pack reader, and compressed buffers for the decompression target.

    tests/fuzz/make-corpus.py [DIR]     (default: tests/fuzz/corpus beside this script)
"""
import hashlib
import os
import struct
import sys
import zlib


def pack(resources, description=b"", signature=(b"HAK ", b"V1.0"), reserved=127,
         extra_strings=(), data_first=False, entry_count=None, res_ids=None, no_strings=False,
         build=(0, 0)):
    """resources: list of (resref bytes, type, data bytes). no_strings: LanguageCount 0 and no
    string list, the string offset pointing at the key list, as packers write that are given no
    description. build: the year and day in bytes 32 to 39."""
    n = len(resources)
    strings = b""
    if not no_strings:
        strings = struct.pack("<II", 0, len(description)) + description
        for language, text in extra_strings:
            strings += struct.pack("<II", language, len(text)) + text
    strings_at = 32 + reserved
    data_size = sum(len(r[2]) for r in resources)
    if data_first:
        data_at = strings_at + len(strings)
        keys_at = data_at + data_size
    else:
        keys_at = strings_at + len(strings)
        data_at = keys_at + 32 * n
    slots_at = keys_at + 24 * n
    keys = slots = data = b""
    at = data_at
    for i, (resref, res_type, body) in enumerate(resources):
        res_id = i if res_ids is None else res_ids[i]
        keys += resref.ljust(16, b"\0")[:16] + struct.pack("<II", res_id, res_type)
        slots += struct.pack("<II", at, len(body))
        data += body
        at += len(body)
    count = n if entry_count is None else entry_count
    languages = 0 if no_strings else 1 + len(extra_strings)
    header = signature[0] + signature[1] + struct.pack(
        "<IIIIII", languages, len(strings), count, keys_at if no_strings else strings_at, keys_at, slots_at)
    header += struct.pack("<II", *build) if build != (0, 0) else b""
    out = header + b"\0" * (32 + reserved - len(header)) + strings
    out += data + keys + slots if data_first else keys + slots + data
    return out


def xres(algorithm, size, body):
    """A compressed buffer: "XRES", header version 3, the algorithm (0 none, 1 zlib, 2 zstd), the
    uncompressed size, then the stream version (and for zstd the dictionary 0), then the stream."""
    head = b"XRES" + struct.pack("<III", 3, algorithm, size)
    if algorithm == 1:
        head += struct.pack("<I", 1)
    elif algorithm == 2:
        head += struct.pack("<II", 1, 0)
    return head + body


# A zstd frame of raw blocks needs no encoder: magic, descriptor (single segment, 2-byte size),
# the size less 256, then one raw last block.
def zstd_raw_frame(data):
    assert 256 <= len(data) < 65536 + 256
    block = struct.pack("<I", 1 | (0 << 1) | (len(data) << 3))[:3]
    return b"\x28\xb5\x2f\xfd" + bytes([0x60]) + struct.pack("<H", len(data) - 256) + block + data


def e1_pack(resources, description=b"", oid=b"0123456789abcdef01234567", file_type=b"HAK "):
    """resources: list of (resref, type, data, stored bytes or None, compression type)."""
    n = len(resources)
    strings = struct.pack("<II", 0, len(description)) + description
    keys_at = 160 + len(strings)
    slots_at = keys_at + 44 * n
    at = slots_at + 16 * n
    keys = slots = data = b""
    for i, (resref, res_type, body, stored, compression) in enumerate(resources):
        stored = body if stored is None else stored
        keys += resref.ljust(16, b"\0") + struct.pack("<II", i, res_type) + hashlib.sha1(body).digest()
        slots += struct.pack("<IIII", at, len(stored), compression, len(body))
        data += stored
        at += len(stored)
    header = file_type + b"E1.0" + struct.pack("<IIIIII", 1, len(strings), n, 160, keys_at, slots_at)
    header = header.ljust(44, b"\0") + oid
    return header.ljust(160, b"\0") + strings + keys + slots + data


def v11_pack(resources, file_type=b"ERF ", flags=0):
    n = len(resources)
    keys_at = 160 + 8
    slots_at = keys_at + 40 * n
    at = slots_at + 8 * n
    keys = slots = data = b""
    for i, (resref, res_type, body) in enumerate(resources):
        keys += resref.ljust(32, b"\0") + struct.pack("<IHH", i, res_type, 0)
        slots += struct.pack("<II", at, len(body))
        data += body
        at += len(body)
    header = file_type + b"V1.1" + struct.pack("<IIIIII", 1, 8, n, 160, keys_at, slots_at)
    header = header.ljust(44, b"\0") + struct.pack("<I", flags)
    return header.ljust(160, b"\0") + struct.pack("<II", 0, 0) + keys + slots + data


class Gff:
    """A GFF V3.2 file laid out as the published format describes: structs, fields, labels, field
    data, field indices, list indices. Struct 0 is the top level."""

    def __init__(self, file_type):
        self.file_type = file_type
        self.structs = [[0xFFFFFFFF, []]]
        self.fields = []  # [type, label, data, payload or None, list number or None]
        self.labels = []
        self.lists = []

    def field(self, owner, type_, label, data=0, payload=None, list_number=None):
        if label not in self.labels:
            self.labels.append(label)
        self.structs[owner][1].append(len(self.fields))
        self.fields.append([type_, self.labels.index(label), data, payload, list_number])

    def string(self, owner, label, text):
        self.field(owner, 10, label, payload=struct.pack("<I", len(text)) + text)

    def child(self, owner, label, type_):
        self.structs.append([type_, []])
        self.field(owner, 14, label, data=len(self.structs) - 1)
        return len(self.structs) - 1

    def list(self, owner, label, types):
        self.lists.append([])
        self.field(owner, 15, label, list_number=len(self.lists) - 1)
        for type_ in types:
            self.structs.append([type_, []])
            self.lists[-1].append(len(self.structs) - 1)
        return self.lists[-1]

    def bytes(self):
        field_data = field_indices = list_indices = b""
        list_at = []
        for items in self.lists:
            list_at.append(len(list_indices))
            list_indices += struct.pack("<I", len(items)) + b"".join(struct.pack("<I", i) for i in items)
        fields = b""
        for type_, label, data, payload, list_number in self.fields:
            if payload is not None:
                data = len(field_data)
                field_data += payload
            if list_number is not None:
                data = list_at[list_number]
            fields += struct.pack("<III", type_, label, data)
        structs = b""
        for type_, members in self.structs:
            if len(members) == 1:
                structs += struct.pack("<III", type_, members[0], 1)
            else:
                structs += struct.pack("<III", type_, len(field_indices), len(members))
                field_indices += b"".join(struct.pack("<I", i) for i in members)
        labels = b"".join(label.ljust(16, b"\0") for label in self.labels)
        blocks = [(structs, 12), (fields, 12), (labels, 16), (field_data, 1), (field_indices, 1), (list_indices, 1)]
        header = self.file_type + b"V3.2"
        at = 56
        for block, size in blocks:
            header += struct.pack("<II", at, len(block) // size)
            at += len(block)
        return header + b"".join(block for block, _ in blocks)


def module_ifo(haks, tlk=b"", as_list=True):
    ifo = Gff(b"IFO ")
    ifo.field(0, 13, b"Mod_ID", payload=struct.pack("<I", 16) + b"Z" * 16)
    ifo.string(0, b"Mod_Entry_Area", b"area001")
    if as_list:
        for entry, hak in zip(ifo.list(0, b"Mod_HakList", [8] * len(haks)), haks):
            ifo.string(entry, b"Mod_Hak", hak)
    elif haks:
        ifo.string(0, b"Mod_Hak", haks[0])
    ifo.string(0, b"Mod_CustomTlk", tlk)
    return ifo.bytes()


def every_field_type():
    gff = Gff(b"UTC ")
    for type_, value in ((0, 0xFE), (1, 0xFF), (2, 0xFFFF), (3, 0x8000), (4, 7), (5, 0xFFFFFFFE), (8, 0x3FC00000)):
        gff.field(0, type_, b"Simple%d" % type_, data=value)
    gff.field(0, 6, b"Dword64", payload=struct.pack("<Q", 1 << 40))
    gff.field(0, 7, b"Int64", payload=struct.pack("<q", -5))
    gff.field(0, 9, b"Double", payload=struct.pack("<d", -2.25))
    gff.string(0, b"ExoString", b"two\nlines")
    gff.field(0, 11, b"ResRef", payload=b"\x08nw_sword")
    loc = struct.pack("<II", 1234, 2) + struct.pack("<II", 0, 5) + b"Hello" + struct.pack("<II", 3, 7) + b"Bonjour"
    gff.field(0, 12, b"LocString", payload=struct.pack("<I", len(loc)) + loc)
    gff.field(0, 13, b"Void", payload=struct.pack("<I", 3) + b"\0\1\2")
    inner = gff.child(0, b"Struct", 7)
    gff.field(inner, 4, b"Inner", data=42)
    first, _ = gff.list(0, b"List", [1, 2])
    gff.string(first, b"Tag", b"x")
    gff.field(0, 16, b"Orientation", payload=struct.pack("<4f", 0, 0.5, -1, 2))
    gff.field(0, 17, b"Vector", payload=struct.pack("<3f", 1, 2, 3))
    return gff.bytes()


def key_and_bif(resources):
    """A key file naming one BIF, data\\base.bif, and that BIF: resources (resref, type, data)."""
    name = b"data\\base.bif\0"
    table_at = 20 + 16 * len(resources)
    table = data = b""
    for i, (_, res_type, body) in enumerate(resources):
        table += struct.pack("<IIII", i, table_at + len(data), len(body), res_type)
        data += body
    bif = b"BIFFV1  " + struct.pack("<III", len(resources), 0, 20) + table + data
    names_at = 64 + 12
    keys_at = names_at + len(name)
    key = b"KEY V1  " + struct.pack("<IIIIII", 1, len(resources), 64, keys_at, 102, 200) + b"\0" * 32
    key += struct.pack("<IIHH", len(bif), names_at, len(name), 1) + name
    for i, (resref, res_type, _) in enumerate(resources):
        key += resref.ljust(16, b"\0") + struct.pack("<HI", res_type, i)
    return key, bif


def textures():
    """A 4x4 DXT1 block under the engine's header and under the standard one, and a 2x2 PLT."""
    block = bytes([0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF])
    engine = struct.pack("<IIIIf", 4, 4, 3, len(block), 0.0) + block
    header = struct.pack("<4sIIIIIII", b"DDS ", 124, 0x1007, 4, 4, 0, 0, 1) + bytes(44)
    header += struct.pack("<II4sIIIII", 32, 0x4, b"DXT1", 0, 0, 0, 0, 0) + bytes(20)
    plt = b"PLT V1  " + struct.pack("<IIII", 0, 0, 2, 2) + bytes([10, 0, 200, 1, 30, 2, 40, 9])
    return {"engine-dxt1.dds": engine, "standard-dxt1.dds": header + block, "layers.plt": plt}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus")
    os.makedirs(target, exist_ok=True)
    seeds = {
        "empty": pack([]),
        "two-resources": pack([(b"a", 2009, b"0123456789"), (b"b", 2010, b"x" * 20)], b"abc"),
        "odd-fields": pack(
            [(b"sixteen_chars_ab", 0x00010002, b"model"), (b"x\0behind", 2017, b""),
             (b"\x80\x8d\xff", 7, b"[ini]\n")],
            b"line one\nline two\r\nend\0hidden", signature=(b"hak ", b"v1.0"), reserved=128),
        "data-first": pack([(b"first", 3, b"TGA"), (b"second", 4, b"RIFF")], b"desc",
                           extra_strings=((1, b"zweite"), (2, b"troisieme")), data_first=True,
                           res_ids=[1000, 1001]),
        "no-strings": pack([(b"sword", 2002, b"MODEL"), (b"tex", 3, b"TGA")], reserved=128,
                           no_strings=True, build=(125, 40), res_ids=[7, 8]),
        "negative-count": pack([(b"unused", 10, b"text")], entry_count=0xFFFFFFFF),
        "hostile-count": pack([(b"one", 10, b"text")], entry_count=0x7FFFFFFF),
        "other-archive": pack([(b"a", 10, b"t")], signature=(b"PAK ", b"V1.0")),
    }
    damaged = bytearray(pack([(b"cut", 2002, b"abcdefgh")], b"d"))
    struct.pack_into("<I", damaged, len(damaged) - 8 - 4, 1 << 20)  # size past the end
    seeds["size-past-end"] = bytes(damaged)
    text = b"abc" * 300
    seeds["e1-compressed"] = e1_pack(
        [(b"plain", 10, b"as it is", None, 0),
         (b"deflated", 2017, text, xres(1, len(text), zlib.compress(text)), 1),
         (b"zstd", 2009, text, xres(2, len(text), zstd_raw_frame(text)), 1),
         (b"stored", 10, b"raw", xres(0, 3, b"raw"), 1)], b"module", file_type=b"MOD ")
    seeds["v11-long-names"] = v11_pack([(b"a_name_of_thirty_two_characters_", 2017, b"2DA V2.0\n"),
                                        (b"short", 10, b"t")])
    seeds["v11-encrypted"] = v11_pack([(b"locked", 10, b"????")], flags=0x10)
    for name, data in seeds.items():
        with open(os.path.join(target, name + ".hak"), "wb") as f:
            f.write(data)
    # The decompression target takes the declared size from its first four bytes.
    buffers = {
        "zlib": struct.pack("<I", len(text)) + xres(1, len(text), zlib.compress(text)),
        "zstd": struct.pack("<I", len(text)) + xres(2, len(text), zstd_raw_frame(text)),
        "zlib-more": struct.pack("<I", 100) + xres(1, 100, zlib.compress(text)),
    }
    for name, data in buffers.items():
        with open(os.path.join(target, name + ".xres"), "wb") as f:
            f.write(data)
    gffs = {
        "module.ifo": module_ifo([b"top", b"mid", b"base"], b"custom"),
        "single-hak.ifo": module_ifo([b"old"], as_list=False),
        "every-field-type.utc": every_field_type(),
    }
    gffs["base.key"], gffs["base.bif"] = key_and_bif([(b"appearance", 2017, b"2DA V2.0\n"),
                                                      (b"door01", 2009, b"void main(){}")])
    gffs.update(textures())
    for name, data in gffs.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)
    tables = {
        "table": b"2DA V2.0\n\nLABEL NAME MODEL\n0 Cat \"big cat\" ****\n1 Dog\n\n",
        "table-crlf": b"2DA V2.0\r\nDEFAULT: 7\r\n\tA\tB\r\n0\t\"open\r\n1 x y\r\n",
    }
    for name, data in tables.items():
        with open(os.path.join(target, name + ".2da"), "wb") as f:
            f.write(data)

    talk = {
        "talk": tlk([(1, b"", b"Bad Strref", 0.0), (7, b"vo_hello", b"Hello\nthere", 1.5), (0, b"", b"", 0.0),
                     (2, b"vo_only", b"", 0.0)]),
        "talk-shared": tlk([(1, b"", b"same", 0.0), (1, b"", b"same", 0.0)], share=True, language=2),
    }
    for name, data in talk.items():
        with open(os.path.join(target, name + ".tlk"), "wb") as f:
            f.write(data)

    # A content server's manifest: two entries sorted by SHA-1, a mapping to the second.
    digests = sorted(hashlib.sha1(data).digest() for data in (b"alpha", b"beta"))
    manifest = b"NSYM" + struct.pack("<III", 3, 2, 1)
    for digest, name, type_ in zip(digests, (b"alpha", b"sixteen_letters_"), (10, 2017)):
        manifest += digest + struct.pack("<I16sH", 5, name, type_)
    manifest += struct.pack("<I16sH", 1, b"copy", 2017)
    with open(os.path.join(target, "manifest.nsym"), "wb") as f:
        f.write(manifest)

    # GFF as JSON, for the JSON reader: every type of field once, escapes.
    gff_json = (
        '{"__data_type": "UTC ",\n'
        ' "B": {"type": "byte", "value": 255}, "C": {"type": "char", "value": -128},\n'
        ' "W": {"type": "word", "value": 65535}, "S": {"type": "short", "value": -32768},\n'
        ' "D": {"type": "dword", "value": 4294967295}, "I": {"type": "int", "value": -2147483648},\n'
        ' "D64": {"type": "dword64", "value": 18446744073709551615},\n'
        ' "I64": {"type": "int64", "value": -9223372036854775808},\n'
        ' "F": {"type": "float", "value": 100000.5}, "Dbl": {"type": "double", "value": 0.1234567890123456789e-5},\n'
        ' "Str": {"type": "cexostring", "value": "a\\"b\\u00e9\\u20ac"},\n'
        ' "Ref": {"type": "resref", "value": "nw_it"},\n'
        ' "Loc": {"type": "cexolocstring", "value": {"id": 12, "0": "Door", "1": "Porte"}},\n'
        ' "V": {"type": "void", "value64": "AAEC"},\n'
        ' "St": {"type": "struct", "value": {"__struct_id": 7, "X": {"type": "byte", "value": 1}}},\n'
        ' "L": {"type": "list", "value": [{"__struct_id": 8, "Mod_Hak": {"type": "cexostring", "value": "top"}}, {}]},\n'
        ' "O": {"type": "orientation", "value": [0.0, 0, 1e-3, -1.5]},\n'
        ' "Vec": {"type": "vector", "value": [1, 2.5, 3e2]}}\n')
    with open(os.path.join(target, "gff.json"), "wb") as f:
        f.write(gff_json.encode("utf-8"))


def tlk(entries, share=False, language=0):
    """A talk table of (flags, sound, text, sound length) entries; with share, every entry locates
    the first one's text."""
    head = b"TLK V3.0" + struct.pack("<III", language, len(entries), 20 + 40 * len(entries))
    rows = strings = b""
    for flags, sound, text, length in entries:
        at = 0 if share else len(strings)
        if not share or not strings:
            strings += text
        rows += struct.pack("<I16sIIIIf", flags, sound, 0, 0, at, len(text), length)
    return head + rows + strings


if __name__ == "__main__":
    main()
