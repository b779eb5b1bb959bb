#!/usr/bin/env python3
"""Reference model of the stored-value cipher, written from the format alone.

  cipher_reference.py vectors KEY
      prints one test vector per line: name, key, base64 cipher text, expected
      outcome ("ok:<hex of plain bytes>", "err:<error code>" or "short"),
      separated by tabs.
  cipher_reference.py check KEY
      reads lines "compression<TAB>integrity<TAB>plain hex<TAB>base64" made by
      the program, deciphers each, re-enciphers it with the same random byte and
      modes and prints "ok" when the bytes agree, else "fail: <reason>".

KEY is a 64-bit integer (decimal or 0x-hex).
"""
import base64
import hashlib
import struct
import sys
import zlib

AUTO, ALWAYS, NEVER = 0, 1, 2
NONE, CHECKSUM, HASH = 0, 1, 2
ERR_NONE, ERR_NOKEY, ERR_BADVERSION, ERR_INTEGRITY, ERR_DECOMPRESS = 0, 1, 2, 3, 4


def key_bytes(key):
    return bytes((key >> (8 * i)) & 0xFF for i in range(8))


def crc16_iso3309(data):
    # CRC-16/X-25: reflected polynomial 0x1021, initial 0xFFFF, final complement.
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return (~crc) & 0xFFFF


def q_compress(data):
    return struct.pack(">I", len(data)) + (zlib.compress(data, 9) if data else b"")


def q_uncompress(data):
    if len(data) < 4:
        raise ValueError("short")
    expected = struct.unpack(">I", data[:4])[0]
    if len(data) == 4:
        if expected:
            raise ValueError("empty stream")
        return b""
    d = zlib.decompressobj()
    out = d.decompress(data[4:])
    if not d.eof or d.unused_data or len(out) != expected:
        raise ValueError("bad stream")
    return out


def xor_chain(body, kb, decipher):
    out = bytearray(len(body))
    prev = 0
    for i, b in enumerate(body):
        out[i] = b ^ kb[i % 8] ^ prev
        prev = b if decipher else out[i]
    return bytes(out)


def encrypt(key, plain, compression, integrity, random_byte):
    flags = 0
    if compression == ALWAYS:
        payload, flags = q_compress(plain), 0x01
    elif compression == AUTO:
        c = q_compress(plain)
        payload, flags = (c, 0x01) if len(c) < len(plain) else (plain, 0)
    else:
        payload = plain
    extra = b""
    if integrity == CHECKSUM:
        flags |= 0x02
        extra = struct.pack(">H", crc16_iso3309(payload))
    elif integrity == HASH:
        flags |= 0x04
        extra = hashlib.sha1(payload).digest()
    body = bytes([random_byte]) + extra + payload
    return bytes([3, flags]) + xor_chain(body, key_bytes(key), False)


def decrypt(key, cipher):
    """Returns (plain or None, error code or None when left unchanged, random byte)."""
    if len(cipher) < 3:
        return None, None, None
    if cipher[0] != 3:
        return None, ERR_BADVERSION, None
    flags = cipher[1]
    body = xor_chain(cipher[2:], key_bytes(key), True)
    random_byte, body = body[0], body[1:]
    if flags & 0x02:
        if len(body) < 2 or struct.unpack(">H", body[:2])[0] != crc16_iso3309(body[2:]):
            return None, ERR_INTEGRITY, random_byte
        body = body[2:]
    elif flags & 0x04:
        if len(body) < 20 or body[:20] != hashlib.sha1(body[20:]).digest():
            return None, ERR_INTEGRITY, random_byte
        body = body[20:]
    if flags & 0x01:
        try:
            body = q_uncompress(body)
        except (ValueError, zlib.error):
            return None, ERR_DECOMPRESS, random_byte
    return body, ERR_NONE, random_byte


def b64(data):
    return base64.b64encode(data).decode("ascii")


def vectors(key):
    plains = {
        "empty": b"",
        "short": b"hunter2",
        "utf8": "пароль ✓ Zürich".encode("utf-8"),
        "repetitive": b"location nl3 " * 400,
        "binary": bytes(range(256)),
        "seven": b"abcdefg",
    }
    rows = []
    rnd = 0x5A
    for pname, plain in plains.items():
        for cname, c in (("auto", AUTO), ("always", ALWAYS), ("never", NEVER)):
            for iname, i in (("none", NONE), ("checksum", CHECKSUM), ("hash", HASH)):
                rnd = (rnd * 73 + 41) & 0xFF
                ct = encrypt(key, plain, c, i, rnd)
                rows.append((f"{pname}-{cname}-{iname}", key, b64(ct), "ok:" + plain.hex()))

    secret = b"my secret password"
    good = encrypt(key, secret, ALWAYS, HASH, 0x11)
    for pos in (2, 3, 10, 22, len(good) - 1):
        t = bytearray(good)
        t[pos] ^= 0x40
        rows.append((f"tampered-hash-at-{pos}", key, b64(bytes(t)), f"err:{ERR_INTEGRITY}"))
    goodc = encrypt(key, secret, NEVER, CHECKSUM, 0x22)
    t = bytearray(goodc)
    t[6] ^= 0x01
    rows.append(("tampered-checksum", key, b64(bytes(t)), f"err:{ERR_INTEGRITY}"))
    for cut in (3, 10, 22, len(good) - 1):
        rows.append((f"truncated-hash-to-{cut}", key, b64(good[:cut]), f"err:{ERR_INTEGRITY}"))
    rows.append(("truncated-checksum", key, b64(goodc[:3]), f"err:{ERR_INTEGRITY}"))
    comp_only = encrypt(key, b"compress me " * 50, ALWAYS, NONE, 0x33)
    rows.append(("truncated-compressed-unchecked", key, b64(comp_only[:-5]), f"err:{ERR_DECOMPRESS}"))
    rows.append(("truncated-to-2", key, b64(good[:2]), "short"))
    rows.append(("empty-text", key, "", "short"))
    for version in (0, 2, 4, 0xFF):
        t = bytearray(good)
        t[0] = version
        rows.append((f"version-{version}", key, b64(bytes(t)), f"err:{ERR_BADVERSION}"))
    rows.append(("zeros", key, b64(b"\0\0\0"), f"err:{ERR_BADVERSION}"))
    rows.append(("not-base64-at-all", key, "!!!***", "short"))
    # Wrong key: the digest no longer matches.
    rows.append(("wrong-key", key, b64(encrypt(key ^ 0x0101, secret, ALWAYS, HASH, 0x44)),
                 f"err:{ERR_INTEGRITY}"))
    # Both integrity flags: only the checksum is compared.
    payload = b"both flags"
    body = bytes([0x55]) + struct.pack(">H", crc16_iso3309(payload)) + payload
    both = bytes([3, 0x06]) + xor_chain(body, key_bytes(key), False)
    rows.append(("both-integrity-flags", key, b64(both), "ok:" + payload.hex()))
    for name, k, text, expect in rows:
        print(f"{name}\t{k}\t{text}\t{expect}")


def check(key):
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line:
            continue
        c, i, plain_hex, text = line.split("\t")
        plain = bytes.fromhex(plain_hex)
        cipher = base64.b64decode(text)
        got, err, rnd = decrypt(key, cipher)
        if err != ERR_NONE:
            print(f"fail: error {err}")
        elif got != plain:
            print("fail: plain text differs")
        elif encrypt(key, plain, int(c), int(i), rnd) != cipher:
            print("fail: re-enciphered bytes differ")
        else:
            print("ok")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("vectors", "check"):
        print(__doc__, file=sys.stderr)
        return 2
    key = int(sys.argv[2], 0)
    if sys.argv[1] == "vectors":
        vectors(key)
    else:
        check(key)
    return 0


if __name__ == "__main__":
    sys.exit(main())
