#!/usr/bin/python3
"""Writes the seed corpora under fuzz/corpus/<target>/ from the same kinds
of fixtures the tests build, and from files other tools write (python's
zipfile, bsdtar, ffmpeg, PIL). Run once when a target is added; the seeds
are kept in the repository so a campaign starts from them."""
import io, os, shutil, struct, subprocess, sys, tempfile, zipfile, zlib

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus")


def put(target, name, data):
    os.makedirs(os.path.join(out, target), exist_ok=True)
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)


def u32(v): return struct.pack("<I", v)
def u16(v): return struct.pack("<H", v)
def wtext(t): return u32(len(t) + 1) + t.encode("utf-16-le") + b"\0\0"
def stext(t): return u32(2 * len(t)) + t.encode("utf-16-le")
def blob(b): return u32(len(b)) + b


# Package headers (the layouts of BookHeader_test).
BOOK_ID = "0f8fad5b-d9cb-469f-a165-70867728950e"
def header(version, movie_tag=False, magic="Tamso"):
    b = wtext(magic) + u32(version)
    if version in (0x40001, 0x50001):
        if movie_tag: b += u32(111) + u32(222)
        b += u32(9) + u32(3)
        for t in ["alt,id", BOOK_ID, "Title,A&B", "i3", "i2", "i4", "i6", "12 issues", "i5",
                  "https://a.example/p?x=1", "https://b.example/p"]:
            b += stext(t)
        b += u32(1) + u32(2) + u32(3)
    else:
        b += u32(9) + u32(3) + u32(40) + u32(41)
        for t in ["Main,Cat", "Sub&Cat", BOOK_ID, "A,B&C", "i2", "i3", "i4", "i5"]:
            b += wtext(t) if version == 1 else stext(t)
        if version != 1: b += stext("i6,&")
        if version in (0x20001, 0x30001):
            b += u32(1) + u32(2) + (b"" if movie_tag else u32(3))
    b += u32(6) + b"".join(blob(b"slot%d" % i) for i in range(6)) + u32(1572864)
    return b

for v in (1, 0x10001, 0x20001, 0x30001, 0x40001, 0x50001):
    put("package_header", "v%x" % v, b"\0" + header(v))
    put("package_header", "tag-v%x" % v, b"\1" + header(v, True))
    put("record_stream", "v%x" % v, bytes([4, 1, 0, 2, 3]) + header(v))
put("package_header", "tamso2", b"\0" + header(0x10001, magic="Tamso2"))

# Archive texts: short, 16-bit, legacy and Unicode-marked.
def atext(t, unicode=True):
    units = t.encode("utf-16-le") if unicode else t.encode("latin-1")
    n = len(t)
    head = b"\xff\xfe\xff" if unicode else b""
    if n < 255: head += bytes([n])
    elif n < 0xFFFE: head += b"\xff" + u16(n)
    else: head += b"\xff\xff\xff" + u32(n)
    return head + units
put("archive_text", "texts", b"\0" + atext("Bookshelf") + atext("caf\xe9", False) + atext("x" * 300) + atext(""))
put("archive_text", "mixed", b"\x1b" + atext("a") + u32(3) + u32(7) + atext("b" * 20))

# User.dat sections: empty sections and a few entries.
put("userdat", "bookshelf", b"\0" + u32(0) * 8)
put("userdat", "menus-v1", b"\1" + u32(1) + u32(5) + atext("Main") + u32(1) + u32(5) + u32(6) + atext("Sub"))
put("userdat", "books-v1", b"\2" + u32(1) + atext(BOOK_ID) + atext("Title") + u32(0) * 6)
put("userdat", "logs-v1", b"\3" + u32(2) + atext("log one") + atext("log two"))
put("userdat", "calendar", b"\4" + u32(7) + u32(1) + u32(2026) + u32(12) + u32(14) + atext("memo") + atext("icon"))
put("userdat", "calendar-v1", b"\5" + u32(1) + u32(2026) + u32(1) + u32(2) + atext("m") + atext(""))
put("userdat", "downloads", b"\6" + u32(1) + atext("http://127.0.0.1/a.tmb") + atext("a.tmb") + u32(0) * 6)
put("userdat", "downloads-v1", b"\7" + u32(0))

# Bitmaps from PIL, with the 14-byte file header taken off.
try:
    from PIL import Image
    img = Image.new("RGB", (7, 5))
    for x in range(7):
        for y in range(5):
            img.putpixel((x, y), (x * 36, y * 50, (x + y) * 20))
    for mode, name in (("RGB", "rgb24"), ("P", "pal8"), ("L", "grey"), ("1", "mono"), ("RGBA", "rgba32")):
        f = io.BytesIO()
        (img.convert(mode) if mode != "P" else img.convert("P", palette=Image.ADAPTIVE, colors=16)).save(f, "BMP")
        put("bitmap_import", name, f.getvalue()[14:])
    # An RLE8 bitmap: two runs and the end of the bitmap.
    rle = bytes([3, 1, 0, 0, 2, 2, 0, 1])
    put("bitmap_import", "rle8", struct.pack("<IiiHHIIiiII", 40, 5, 2, 1, 8, 1, len(rle), 0, 0, 4, 0) +
        b"\0\0\0\0\xff\0\0\0\0\xff\0\0\0\0\xff\0" + rle)
except ImportError:
    print("python3-pil missing: no bitmap seeds", file=sys.stderr)

# XML and HTML texts.
xmls = {
    "opf": b'<?xml version="1.0" encoding="UTF-8"?>\n<package xmlns="http://www.idpf.org/2007/opf" version="2.0"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>T &amp; U</dc:title></metadata><manifest><item id="a" href="Text/a.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="a"/></spine></package>\n',
    "bad": b"<a><b>text</a><c attr='x></c><!-- open",
    "cdata": b"<?xml version='1.0'?><!DOCTYPE r [<!ENTITY e 'x'>]><r><![CDATA[<not>]]>&e;&#x41;<?pi x?></r>",
    "html-big5": b'<html><head><title>t</title>' + b" " * 1100 + b'<meta http-equiv="Content-Type" content="text/html; charset=big5"></head><body>\xa4\xa4</body></html>',
    "latin1": b'<?xml version="1.0" encoding="ISO-8859-1"?><r>caf\xe9</r>',
}
for name, text in xmls.items():
    put("xml_file", name, text)
    put("xml_doc", name, b"\0" + text)
put("xml_file", "utf16", b"\xff\xfe" + '<?xml version="1.0" encoding="UTF-16"?><r a="1">\u00e9</r>'.encode("utf-16-le"))
put("xml_file", "utf8bom", b"\xef\xbb\xbf<r>\xc3\xa9</r>")
put("xml_doc", "utf16", b"\1" + "<r><s t='1'/>\u4e2d</r>".encode("utf-16-le"))

# Zips: python's zipfile (stored, deflated, folder, empty) and bsdtar.
def pyzip(entries, comment=b""):
    f = io.BytesIO()
    with zipfile.ZipFile(f, "w") as z:
        for name, data, method in entries:
            if data is None:
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, data, compress_type=method)
        z.comment = comment
    return f.getvalue()
zips = {
    "mixed": pyzip([("a.txt", b"hello " * 20, zipfile.ZIP_DEFLATED), ("d/", None, 0), ("d/b.bin", bytes(range(256)), zipfile.ZIP_STORED)]),
    "empty": pyzip([]),
    "unsafe": pyzip([("../up.txt", b"x", zipfile.ZIP_STORED), ("./ok.txt", b"y", zipfile.ZIP_STORED)]),
    "utf8": pyzip([("\u00e9t\u00e9.txt", b"summer", zipfile.ZIP_DEFLATED)], b"comment"),
}
with tempfile.TemporaryDirectory() as tmp:
    os.makedirs(os.path.join(tmp, "src", "sub"))
    open(os.path.join(tmp, "src", "sub", "f.txt"), "w").write("bsdtar " * 30)
    open(os.path.join(tmp, "src", "g.txt"), "w").write("g")
    if shutil.which("bsdtar"):
        subprocess.run(["bsdtar", "--format", "zip", "-cf", os.path.join(tmp, "b.zip"), "."], cwd=os.path.join(tmp, "src"), check=True)
        zips["bsdtar"] = open(os.path.join(tmp, "b.zip"), "rb").read()
        subprocess.run(["bsdtar", "--format", "zip", "-cf", os.path.join(tmp, "e.zip"), "-T", "/dev/null"], check=True)
        zips["bsdtar-empty"] = open(os.path.join(tmp, "e.zip"), "rb").read()
    if shutil.which("zip"):
        subprocess.run(["zip", "-qr", os.path.join(tmp, "z.zip"), "."], cwd=os.path.join(tmp, "src"), check=True)
        zips["infozip"] = open(os.path.join(tmp, "z.zip"), "rb").read()
for name, data in zips.items():
    put("zip_memory", name, data)
    put("zip_file", name, data)

# EPUBs written by python's zipfile: relative, escaped and prefixed.
CONTAINER = b'<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>'
OPF = b'''<?xml version="1.0" encoding="UTF-8"?>
<opf:package xmlns:opf="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">
<opf:metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Prefixed</dc:title><dc:creator>A. Writer</dc:creator><opf:meta name="cover" content="cover"/></opf:metadata>
<opf:manifest><opf:item id="cover" href="../Images/cover.jpg" media-type="image/jpeg"/><opf:item id="a" href="Text%20A.xhtml" media-type="application/xhtml+xml"/><opf:item id="b" href="./B.xhtml#start" media-type="application/xhtml+xml"/></opf:manifest>
<opf:spine><opf:itemref idref="a"/><opf:itemref idref="b"/></opf:spine></opf:package>'''
USER = b'<?xml version="1.0"?><user><bookmarks><chapter id="a"><bookmark pos="3"/></chapter></bookmarks><lines/></user>'
def epub(extra=()):
    f = io.BytesIO()
    with zipfile.ZipFile(f, "w") as z:
        z.writestr("mimetype", b"application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", CONTAINER, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", OPF, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/Text A.xhtml", b"<html><body><p>A</p></body></html>", compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/B.xhtml", b"<html><body><p id='start'>B</p></body></html>", compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("Images/cover.jpg", b"\xff\xd8\xff\xd9", compress_type=zipfile.ZIP_STORED)
        for name, data in extra:
            z.writestr(name, data)
    return f.getvalue()
put("epub", "prefixed", epub())
put("epub", "with-user", epub([("User.xml", USER)]))
put("epub", "folder-user", epub([("User.xml/", b"")]))
put("epub", "dot-entry", epub([("./", b"")]))
# The EPUB movie's chapter updates: the first byte picks lines (0) or
# bookmarks (1) for each line's update.
put("epub_chapter", "lines", b"\0" + 'ch1,<line start="1" end="4"/><line start="9">caf\u00e9</line>'.encode())
put("epub_chapter", "mixed", b"\2" + b'ch1,<mark page="3"/>\nch2,<mark page="8" note="a &amp; b"/>\nCH1,just text')
put("epub_chapter", "escapes", b"\1" + b'id"<&>,<m a="&quot;&#x1;"/><![CDATA[x]]><!-- c -->')

# SWF movies: hand-built tags (as SwfFixtures.h) and ffmpeg's MJPEG.
def tag(code, body, long_form=False):
    if len(body) <= 62 and not long_form:
        return u16(code << 6 | len(body)) + body
    return u16(code << 6 | 63) + u32(len(body)) + body
def movie(tags, version=6, frames=1):
    rect = bytes([0x68, 0x00, 0x0F, 0xA0, 0x00, 0x03, 0xE8, 0x00])
    body = rect + u16(24 << 8) + u16(frames) + tags + tag(0, b"")
    return b"FWS" + bytes([version]) + u32(8 + len(body)) + body
bg = tag(9, b"\x10\x20\x30")
shape = tag(2, u16(1) + bytes([0x00]) + b"\x00" + b"\x01\x00\xff\x00\x00" + b"\x00" + b"\x10" + b"\x00")
place = tag(26, bytes([0x06]) + u16(1) + u16(1))
swfs = {
    "empty": movie(b""),
    "frames": movie(bg + shape + place + tag(1, b"") + tag(1, b""), frames=2),
    "tag998": movie(tag(998, b"\0" + header(0x10001), True) + bg + tag(1, b"")),
    "as3": movie(tag(69, u32(0x08)) + bg + tag(1, b""), version=9),
    "sprite": movie(tag(39, u16(2) + u16(1) + tag(1, b"") + tag(0, b"")) + tag(1, b"")),
    "jpegtables": movie(tag(8, b"\xff\xd8\xff\xd9") + tag(1, b"")),
}
with tempfile.TemporaryDirectory() as tmp:
    if shutil.which("ffmpeg"):
        path = os.path.join(tmp, "v.swf")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=d=0.4:r=5:s=32x24", "-c:v", "mjpeg",
                        "-q:v", "20", "-f", "swf", path], check=True)
        swfs["ffmpeg-mjpeg"] = open(path, "rb").read()
for name, data in swfs.items():
    put("swf_load", name, data)
    put("swf_tag998", name, data)
for name in ("cmyk.jpg", "grey.jpg", "red-blue.jpg"):
    jpeg = open(os.path.join(here, "..", "tests", "moviekit", "data", name), "rb").read()
    put("swf_load", "bits-" + name, movie(tag(21, u16(1) + jpeg) + tag(1, b"")))

# Profile files, dates, Base64.
put("profile", "plain", b"[Setting]\nPath=/home/user/Books\nCount=12px\n\n[Server]\nPath = \"quoted\" \n")
put("profile", "utf16", b"\xff\xfe" + "[Setting]\r\nPath=\u00e9\r\n".encode("utf-16-le"))
put("profile", "odd", b"no section=1\n[a\n=empty key\n[a]]\nCount=-5\n")
for i, text in enumerate(["12/31/99", "2012-05-07", "7.5.2012", "2/29/2000", "31/12/1999 23:59:59", "", "1-1-1"]):
    put("dates", "d%d" % i, bytes([i % 6]) + text.encode())
for i, text in enumerate(["aGVsbG8=", "+ AAEC/w==", "\rAAAA", "YWJj\rZGVm", "////"]):
    put("base64", "b%d" % i, text.encode())


# Work copies opened for reading: slot 0 of packages the store's packager
# (tests/support/bookstore/packager.py) writes, local (first byte 0) and
# online (first byte 1).
sys.path.insert(0, os.path.join(here, "..", "tests", "support", "bookstore"))
import argparse, packager
for version in (0x20001, 0x30001, 0x40001, 0x50001):
    for pages in (1, 3):
        a = argparse.Namespace(version=hex(version), id=BOOK_ID, title="T,A&B", pages=pages, page_size=40, kind=5,
                               content_type=0, main_id=7, sub_id=8, flip_type=1, flip_order=0, book_mode=2,
                               base="https://a.example/GlobalAPIs/", pages_dir=None, out="")
        online = version in (0x40001, 0x50001)
        fixed = packager.online_fixed(a, version, False) if online else packager.local_fixed(a, version)
        pkg = packager.build(a)
        n = struct.unpack_from("<I", pkg, len(fixed) + 4)[0]
        put("work_copy", "v%x-%d" % (version, pages), bytes([1 if online else 0]) + pkg[len(fixed) + 8:len(fixed) + 8 + n])


# Exchange files (annotations, voice) and book headers in tag 998.
def exchange(version, book, blobs, zero=True):
    units = book.encode("utf-16-le") + (b"\0\0" if zero else b"")
    return u32(version) + u32(len(units) // 2) + units + b"".join(blob(b) for b in blobs)
put("exchange_file", "annotations", b"\0" + exchange(1, BOOK_ID, [b"\x01\0\0\0drawing", b"\x01\0\0\0note"]))
put("exchange_file", "no-zero-unit", b"\0" + exchange(1, "B1", [b"", b""], zero=False))
put("exchange_file", "voice", b"\1" + exchange(1, BOOK_ID, [movie(bg + tag(1, b""))]))
put("exchange_file", "version2", b"\0" + exchange(2, "B1", [b"a", b"b"]))
put("exchange_file", "short", b"\0" + exchange(1, "B1", [b"drawing", b"note"])[:-2])
def tag_header(version):
    # The movie-tag form with the slots its table takes: five online (no
    # content), else six with slot 0 counted but absent in 0x20001/0x30001.
    fixed = header(version, True)[:-(4 + 6 * 9 + 4)]
    if version in (0x40001, 0x50001):
        return fixed + u32(5) + b"".join(blob(b"slot%d" % i) for i in range(5)) + u32(2048)
    first = 1 if version in (0x20001, 0x30001) else 0
    return fixed + u32(6) + b"".join(blob(b"slot%d" % i) for i in range(first, 6)) + u32(2048)
for i, v in enumerate((1, 0x10001, 0x20001, 0x30001, 0x40001, 0x50001)):
    body = tag_header(v)
    put("tag_install", "body-v%x" % v, bytes([0]) + body)
    put("tag_install", "movie-v%x" % v, bytes([1 | (i + 1) << 1]) + body)


# Full texts for speaking: UTF-8 ones parsed by TinyXML, UTF-16 ones with
# their mark; the first byte picks the page.
def full_text_pages(first, last):
    return "".join('<Page Number="%d"><![CDATA[page %d]]></Page>\n' % (n, n) for n in range(first, last + 1))
full_head = '<?xml version="1.0" encoding="utf-8"?>\r\n<Book><FullText>\n'
full_tail = "</FullText></Book>\n"
put("speech_text", "utf8_pages", b"\3" + (full_head + full_text_pages(1, 8) + full_tail).encode())
put("speech_text", "utf8_forms", b"\1" + (full_head + "<Page\nNumber = '1' Kind=\"a<b>\">one &amp; \u4e2d ]]> "
                                          "<![CDATA[ x ]]> </Page ><Page Number=\"2\"/>" + full_text_pages(3, 5) +
                                          full_tail).encode())
put("speech_text", "utf8_comment", b"\5" + (full_head + full_text_pages(1, 3) + "<!-- note -->" +
                                            full_text_pages(4, 6) + full_tail).encode())
put("speech_text", "utf16le_pages", b"\2\xff\xfe" + ("<FullText>" + full_text_pages(1, 4) + "</FullText>").encode("utf-16-le"))
put("speech_text", "utf16be_pages", b"\4\xfe\xff" + ("<FullText>" + full_text_pages(1, 4) + "</FullText>").encode("utf-16-be"))


# Addresses held to the service's list (host 127.0.0.1:8443, books.example,
# [::1]:9443); an odd first byte takes the host setting from the address.
for i, address in enumerate(["https://127.0.0.1:8443/GlobalAPIs/AccessPointAsk2.aspx?service=LOG",
                             "https://BOOKS.example/files/TamsoSetup.exe", "https://books.example:443/x",
                             "https://[::1]:9443/a", "http://127.0.0.1:8443/", "https://user@books.example/",
                             "https://localhost:8443/", "https://books.example.evil/", "127.0.0.1:8443"]):
    put("service_address", "address%d" % i, b"\0" + address.encode())
    put("service_address", "host%d" % i, b"\1" + address.encode())
