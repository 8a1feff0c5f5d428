"""The store's packager, for tests: writes a book package (.tmb) of any
header version with its work copy in slot 0, written here with python's
struct independently of the viewer's readers.

A package of version 0x20001 or 0x30001 carries its pages inside the work
copy; one of 0x40001 or 0x50001 carries only the header, the side files and
the page count, and its pages (P0001.tmb, P0002.tmb, ...) are written into
--pages-dir for the page server.

    packager.py --version 0x30001 --id ID --pages 6 --out book.tmb
    packager.py --version 0x50001 --id ID --pages 6 --base URL --pages-dir DIR --out book.tmb
"""

import argparse
import os
import struct


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def wtext(text):
    units = text.encode("utf-16-le")
    return u32(len(units) // 2 + 1) + units + b"\0\0"


def stext(text):
    units = text.encode("utf-16-le")
    return u32(len(units)) + units


def blob(data):
    return u32(len(data)) + data


def page_bytes(index, size):
    """Page `index` (0-based): an uncompressed SWF header and filler that
    names the page, `size` bytes in all."""
    head = b"FWS\x0a" + u32(size) + ("page %d " % (index + 1)).encode()
    return (head + bytes([97 + index % 26]) * size)[:max(size, len(head))]


def side_files(book_id, online):
    files = {
        "_Big": b"cover of " + book_id.encode(),
        "_Cate": ("<?xml version=\"1.0\" encoding=\"utf-8\"?><Category id=\"%s\"/>" % book_id).encode(),
        "_Prev": b"FWS\x0a preview of " + book_id.encode(),
        "_FullText": ("<?xml version=\"1.0\" encoding=\"utf-8\"?><FullText id=\"%s\"/>" % book_id).encode(),
        "_LOGO": b"logo of " + book_id.encode(),
    }
    order = ["_Prev", "_Big", "_Cate", "_FullText", "_LOGO"] if online else ["_Big", "_Cate", "_Prev", "_FullText", "_LOGO"]
    return [files[name] for name in order]


def local_fixed(args, version):
    out = wtext("Tamso") + u32(version) + u32(args.kind) + u32(args.content_type) + u32(args.main_id) + u32(args.sub_id)
    for text in ["Main, shelf", "Sub & more", args.id, args.title, "Publisher", "Author", "2012/05", "Description",
                 "12"]:
        out += stext(text)
    return out + u32(args.flip_type) + u32(args.flip_order) + u32(args.book_mode)


def online_fixed(args, version, work_copy):
    out = wtext("Tamso") + u32(version) + u32(args.kind) + u32(args.content_type)
    for text in ["alt-" + args.id, args.id, args.title, "Publisher", "Author", "2012/05", "Description", "12", "Info",
                 args.base, args.base]:
        out += stext(text)
    return out + u32(args.flip_type) + u32(args.flip_order) + u32(3 if work_copy else args.book_mode)


def build(args):
    version = int(args.version, 0)
    online = version in (0x40001, 0x50001)
    pages = [page_bytes(i, args.page_size + 37 * i) for i in range(args.pages)]
    sides = side_files(args.id, online)
    if online:
        work = online_fixed(args, version, True) + u32(len(sides))
        work += b"".join(blob(s) for s in sides) + u32(4096) + u32(args.pages)
        if args.pages_dir:
            os.makedirs(args.pages_dir, exist_ok=True)
            for i, data in enumerate(pages):
                with open(os.path.join(args.pages_dir, "P%04d.tmb" % (i + 1)), "wb") as f:
                    f.write(data)
        package = online_fixed(args, version, False)
    else:
        work = local_fixed(args, version) + u32(len(sides) + 1)
        work += b"".join(blob(s) for s in sides) + u32(sum(len(p) for p in pages))
        work += u32(len(pages)) + b"".join(stext("page%d" % (i + 1)) for i in range(len(pages)))
        work += b"".join(blob(p) for p in pages)
        work += u32(len(work))
        package = local_fixed(args, version)
    # The package: its slots are the work copy, then the cover, category,
    # preview, full text and logo.
    package_sides = side_files(args.id, False)
    package += u32(1 + len(package_sides)) + blob(work) + b"".join(blob(s) for s in package_sides)
    package += u32(len(work) + 4096)
    return package


def parser():
    p = argparse.ArgumentParser()
    p.add_argument("--version", required=True)
    p.add_argument("--id", required=True)
    p.add_argument("--title", default="A Book")
    p.add_argument("--pages", type=int, default=6)
    p.add_argument("--page-size", type=int, default=3000)
    p.add_argument("--kind", type=int, default=5)
    p.add_argument("--content-type", type=int, default=0)
    p.add_argument("--main-id", type=int, default=7)
    p.add_argument("--sub-id", type=int, default=8)
    p.add_argument("--flip-type", type=int, default=1)
    p.add_argument("--flip-order", type=int, default=0)
    p.add_argument("--book-mode", type=int, default=2)
    p.add_argument("--base", default="https://127.0.0.1/GlobalAPIs/")
    p.add_argument("--pages-dir")
    p.add_argument("--out", required=True)
    return p


def default_args(**given):
    """The arguments of a package made from python: the defaults above,
    with `given` over them (names as attributes, "page_size" for
    --page-size)."""
    args = parser().parse_args(["--version", given["version"], "--id", given["id"], "--out", "-"])
    for name, value in given.items():
        setattr(args, name, value)
    return args


def main():
    args = parser().parse_args()
    with open(args.out, "wb") as f:
        f.write(build(args))


if __name__ == "__main__":
    main()
