"""The parameter store image (two 8192-byte files): CRC-16/KERMIT over bytes
2-8191 at 0, generation at 2, records {name length, value length, 0, 0,
name NUL, value NUL}; read and written here with a codec of its own."""
import struct

IMAGE = 8192


def crc16_kermit(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def read_image(path):
    """(generation, keys) of a good image, else None (also for no file)."""
    try:
        with open(path, "rb") as f:
            b = f.read()
    except FileNotFoundError:
        return None
    if len(b) != IMAGE or struct.unpack_from("<H", b, 0)[0] != crc16_kermit(b[2:]):
        return None
    gen = struct.unpack_from("<H", b, 2)[0]
    keys, i = {}, 4
    while i < IMAGE and b[i]:
        n, v = b[i], b[i + 1]
        keys[b[i + 4:i + 3 + n].decode()] = b[i + 4 + n:i + 3 + n + v].decode()
        i += 4 + n + v
    return gen, keys


def write_image(path, keys, gen=4):
    body = bytearray()
    for k, v in keys.items():
        body += bytes([len(k) + 1, len(v) + 1, 0, 0]) + k.encode() + b"\0" + v.encode() + b"\0"
    body += b"\0\0\0\0"
    img = bytearray(b"\xff" * IMAGE)
    img[4:4 + len(body)] = body
    struct.pack_into("<H", img, 2, gen)
    struct.pack_into("<H", img, 0, crc16_kermit(img[2:]))
    with open(path, "wb") as f:
        f.write(img)


def stored(board):
    """Keys of the newer good store image."""
    imgs = [read_image(board.path(p)) for p in ("/home/config1", "/home/config2")]
    imgs = [i for i in imgs if i]
    assert imgs, "no good store image"
    return max(imgs)[1]
