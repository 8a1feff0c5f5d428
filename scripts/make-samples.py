#!/usr/bin/env python3
"""Writes the sample books that scripts/try.sh offers the viewer:

    make-samples.py FOLDER

  FOLDER/Sample Book.tmb   a package of header version 0x30001 with six
                           pages, made by the store's packager
                           (tests/support/bookstore/packager.py); its id is
                           0F8FAD5B-D9CB-469F-A165-70867728950E
  FOLDER/Sample.epub       an EPUB publication of two chapters without a
                           store id (its id is its lower-case name, "sample"),
                           written with python's zipfile
"""

import os
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support", "bookstore"))
import packager  # noqa: E402

BOOK_ID = "0F8FAD5B-D9CB-469F-A165-70867728950E"

CONTAINER = """<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>
"""

OPF = """<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="uid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:title>A Sample Publication</dc:title>
    <dc:creator>Tamso</dc:creator>
    <dc:publisher>Sample Press</dc:publisher>
    <dc:date>2024-01-01</dc:date>
    <dc:description>Two short chapters to try the reader with.</dc:description>
    <dc:language>en</dc:language>
    <dc:identifier id="uid">sample-publication</dc:identifier>
  </metadata>
  <manifest>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="ch1" href="chapter1.xhtml" media-type="application/xhtml+xml"/>
    <item id="ch2" href="chapter2.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine toc="ncx"><itemref idref="ch1"/><itemref idref="ch2"/></spine>
</package>
"""

NCX = """<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
  <head><meta name="dtb:uid" content="sample-publication"/></head>
  <docTitle><text>A Sample Publication</text></docTitle>
  <navMap>
    <navPoint id="n1" playOrder="1"><navLabel><text>One</text></navLabel><content src="chapter1.xhtml"/></navPoint>
    <navPoint id="n2" playOrder="2"><navLabel><text>Two</text></navLabel><content src="chapter2.xhtml"/></navPoint>
  </navMap>
</ncx>
"""


def chapter(number, text):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Chapter %d</title></head>"
            "<body><h1>Chapter %d</h1><p>%s</p></body></html>\n" % (number, number, text))


def write_epub(path):
    with zipfile.ZipFile(path, "w") as z:
        # The mimetype entry first and stored, as the format asks.
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", CONTAINER, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", OPF, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/toc.ncx", NCX, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/chapter1.xhtml", chapter(1, "The first page of a sample."), compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/chapter2.xhtml", chapter(2, "And the second."), compress_type=zipfile.ZIP_DEFLATED)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: make-samples.py FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    args = packager.default_args(version="0x30001", id=BOOK_ID, title="A Sample Book", pages=6)
    with open(os.path.join(folder, "Sample Book.tmb"), "wb") as f:
        f.write(packager.build(args))
    write_epub(os.path.join(folder, "Sample.epub"))


if __name__ == "__main__":
    main()
