#!/usr/bin/env python3
"""Book files and hand-off files as other programs write them.

  make_books.py package OUT ID TITLE [--cut] [--readable] [--megabytes N]
      a "Tamso" package of header version 0x10001 (six slots), or with
      --readable the store packager's 0x30001 package with pages; --cut
      drops its last bytes; --megabytes makes its content slot N MB
  make_books.py epub OUT TITLE [--tamsoid ID] [--cover] [--damaged]
      an EPUB publication (python's zipfile); --damaged flips bytes of a
      compressed entry
  make_books.py uabdat OUT NAME VERSION PATH...
      the installer's pending list in the framework's archive form
  make_books.py uabtxt OUT PATH...
      the pending text list, CR LF line ends
  make_books.py bhourl OUT ADDRESS [--count N]
      the browser add-on's BHOURL.dat (N overrides the byte count)
  make_books.py tmbn OUT ID DRW TXD
      an annotation exchange file carrying the two files' bytes
  make_books.py tmbv OUT ID VRF
      a voice exchange file carrying the voice movie's bytes
  make_books.py dldat OUT ID PERCENT [ID PERCENT]...
      the page-download list Dl.dat (version 0x20001)
"""
import os
import struct
import sys
import zipfile
from xml.sax.saxutils import escape


def u32(v):
    return struct.pack("<I", v)


def w_text(t):  # W text: unit count with terminator, UTF-16LE, zero unit
    units = t.encode("utf-16-le")
    return u32(len(units) // 2 + 1) + units + b"\0\0"


def s_text(t):  # S text: byte count, UTF-16LE
    units = t.encode("utf-16-le")
    return u32(len(units)) + units


def archive_text(t):  # the framework's archive text with the Unicode marker
    units = t.encode("utf-16-le")
    n = len(units) // 2
    head = b"\xff\xfe\xff"
    if n < 255:
        head += bytes([n])
    elif n < 0xFFFE:
        head += b"\xff" + struct.pack("<H", n)
    else:
        head += b"\xff\xff\xff" + u32(n)
    return head + units


def package(out, book_id, title, cut=False, readable=False, megabytes=0):
    if readable:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "support",
                                        "bookstore"))
        import packager
        args = packager.default_args(version="0x30001", id=book_id, title=title, pages=3)
        b = packager.build(args)
        open(out, "wb").write(b[:-20] if cut else b)
        return
    b = w_text("Tamso") + u32(0x10001)
    b += u32(5) + u32(0) + u32(7) + u32(8)
    for t in ["Main", "Sub", book_id, title, "info2", "info3", "info4", "info5", "info6"]:
        b += s_text(t)
    content = b"content of " + book_id.encode()
    if megabytes:
        content = (content * (megabytes * 1048576 // len(content) + 1))[: megabytes * 1048576]
    slots = [content, b"cover", b"fulltext", b"preview", b"category", b"logo"]
    b += u32(len(slots))
    for s in slots:
        b += u32(len(s)) + s
    b += u32(1572864)
    if cut:
        b = b[:-20]
    open(out, "wb").write(b)


def epub(out, title, tamsoid=None, cover=False, damaged=False):
    meta = [
        "<dc:title>%s</dc:title>" % escape(title),
        "<dc:creator>Ann Author, Jr.</dc:creator>",
        "<dc:publisher>Books &amp; Co</dc:publisher>",
        "<dc:date>2024-05-01</dc:date>",
        "<dc:description>About, and more</dc:description>",
        "<dc:relation>rel, one &amp; two</dc:relation>",
        "<dc:language>en</dc:language>",
    ]
    if tamsoid:
        meta.append("<tamsoid>%s</tamsoid>" % escape(tamsoid))
    items = ['<item id="c1" href="chapter1.xhtml" media-type="application/xhtml+xml"/>']
    if cover:
        meta.append('<meta name="cover" content="cov"/>')
        items.append('<item id="cov" href="images/cover.jpg" media-type="image/jpeg"/>')
    opf = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="uid">'
        '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">%s</metadata>'
        "<manifest>%s</manifest>"
        '<spine><itemref idref="c1"/></spine></package>' % ("".join(meta), "".join(items))
    )
    container = (
        '<?xml version="1.0"?>\n'
        '<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
        '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
        "</rootfiles></container>"
    )
    chapter = "<html><body>" + "<p>Chapter text.</p>" * 200 + "</body></html>"
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", container, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", opf, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/chapter1.xhtml", chapter, compress_type=zipfile.ZIP_DEFLATED)
        if cover:
            z.writestr("OEBPS/images/cover.jpg", b"\xff\xd8\xff\xe0 cover image \xff\xd9")
    if damaged:
        data = bytearray(open(out, "rb").read())
        at = data.find(b"chapter1.xhtml") + 40
        for i in range(at, at + 16):
            data[i] ^= 0x5A
        open(out, "wb").write(bytes(data))


def uabdat(out, name, version, paths):
    b = archive_text(name) + u32(version) + u32(len(paths))
    for p in paths:
        b += archive_text(p)
    open(out, "wb").write(b)


def uabtxt(out, paths):
    open(out, "wb").write(b"".join(p.encode("utf-8") + b"\r\n" for p in paths))


def bhourl(out, address, count=None):
    units = address.encode("utf-16-le")
    open(out, "wb").write(u32(len(units) if count is None else count) + units)


def dldat(out, pairs):
    b = archive_text("TamsoViewer") + u32(0x20001) + u32(len(pairs))
    for book_id, percent in pairs:
        b += archive_text(book_id) + struct.pack("<d", percent) + u32(10)
        b += archive_text("https://127.0.0.1:1/pages/") + archive_text("")
    open(out, "wb").write(b)


def exchange(out, book_id, parts):
    units = book_id.encode("utf-16-le")
    b = u32(1) + u32(len(units) // 2) + units
    for part in parts:
        data = open(part, "rb").read()
        b += u32(len(data)) + data
    open(out, "wb").write(b)


def main(argv):
    kind, out, rest = argv[1], argv[2], argv[3:]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    flags = [a for a in rest if a.startswith("--")]
    args = [a for a in rest if not a.startswith("--")]
    if kind == "package":
        megabytes = 0
        if "--megabytes" in rest:
            megabytes = int(rest[rest.index("--megabytes") + 1])
            args.remove(str(megabytes))
        package(out, args[0], args[1], "--cut" in flags, "--readable" in flags, megabytes)
    elif kind == "epub":
        tamsoid = None
        if "--tamsoid" in rest:
            tamsoid = rest[rest.index("--tamsoid") + 1]
            args.remove(tamsoid)
        epub(out, args[0], tamsoid, "--cover" in flags, "--damaged" in flags)
    elif kind == "uabdat":
        uabdat(out, args[0], int(args[1]), args[2:])
    elif kind == "uabtxt":
        uabtxt(out, args)
    elif kind == "bhourl":
        count = None
        if "--count" in rest:
            count = int(rest[rest.index("--count") + 1])
            args.remove(str(count))
        bhourl(out, args[0], count)
    elif kind == "tmbn":
        exchange(out, args[0], args[1:3])
    elif kind == "tmbv":
        exchange(out, args[0], args[1:2])
    elif kind == "dldat":
        dldat(out, [(args[i], float(args[i + 1])) for i in range(0, len(args), 2)])
    else:
        raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    main(sys.argv)
