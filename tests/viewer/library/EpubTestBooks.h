// Publications for the EPUB tests, written by python's zipfile, and the
// errors epubcheck finds in one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "ScratchFolder.h"
#include "ZipTestHelpers.h"

namespace epub_test {

namespace fs = std::filesystem;

// Points the reader at OEBPS/content.opf, so a folder built with it must hold the package file
// (for example from fnOpf) at exactly that path.
inline const char* const kContainer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n"
    "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n"
    "</container>\n";

// Builds an OPF 2.0 package: coverId lands in the cover meta's content, extraItems is pasted
// verbatim after the three fixed manifest items, and titleTag names both the opening and closing
// tag of the title, which has a non-ASCII UTF-8 value. The metadata carries two publishers, and
// the spine holds only ch1.
inline std::string fnOpf(const std::string& coverId, const std::string& extraItems, const std::string& titleTag) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<package xmlns=\"http://www.idpf.org/2007/opf\" unique-identifier=\"bookid\" version=\"2.0\">\n"
         "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">\n"
         "    <" + titleTag + " xmlns:DC=\"http://purl.org/dc/elements/1.1/\">Caf\xc3\xa9 Stories</" + titleTag + ">\n"
         "    <dc:creator>A. Writer</dc:creator>\n"
         "    <dc:language>en</dc:language>\n"
         "    <dc:identifier id=\"bookid\">urn:uuid:12345678-1234-1234-1234-123456789abc</dc:identifier>\n"
         "    <dc:publisher>First</dc:publisher>\n"
         "    <dc:publisher>Second</dc:publisher>\n"
         "    <meta name=\"cover\" content=\"" + coverId + "\"/>\n"
         "  </metadata>\n"
         "  <manifest>\n"
         "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
         "    <item id=\"ch1\" href=\"Text/ch1.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
         "    <item id=\"cover-image\" href=\"Images/cover.png\" media-type=\"image/png\"/>\n" +
         extraItems +
         "  </manifest>\n"
         "  <spine toc=\"ncx\"><itemref idref=\"ch1\"/></spine>\n"
         "</package>\n";
}

// Its dtb:uid repeats the package's dc:identifier, and its single navPoint targets the same
// Text/ch1.xhtml the manifest lists.
inline const char* const kNcx =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
    "  <head><meta name=\"dtb:uid\" content=\"urn:uuid:12345678-1234-1234-1234-123456789abc\"/>"
    "<meta name=\"dtb:depth\" content=\"1\"/><meta name=\"dtb:totalPageCount\" content=\"0\"/>"
    "<meta name=\"dtb:maxPageNumber\" content=\"0\"/></head>\n"
    "  <docTitle><text>Stories</text></docTitle>\n"
    "  <navMap><navPoint id=\"n1\" playOrder=\"1\"><navLabel><text>One</text></navLabel>"
    "<content src=\"Text/ch1.xhtml\"/></navPoint></navMap>\n"
    "</ncx>\n";

// The image path is relative to Text/, so it resolves to Images/cover.png, the manifest's
// cover-image; that file must exist in the folder too.
inline const char* const kChapter =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>One</title></head>\n"
    "<body><p>Once upon a time.</p><p><img src=\"../Images/cover.png\" alt=\"cover\"/></p></body></html>\n";

// Writes the folder as a publication with python's zipfile: "mimetype"
// first and stored, then the other files deflated, plus raw extra entries.
inline void fnMakeEpub(const CqScratchFolder& scratch, const fs::path& folder, const fs::path& out,
                const std::string& extraPython = "") {
  // The folder must contain a "mimetype" file, or z.write fails and rc is non-zero. Sorting dirs
  // in place and the files of each directory makes the entry order the same on every run. Code in
  // extraPython runs after the loop and must be indented four spaces to stay inside the with block
  // while z is open.
  auto [rc, text] = fnRunPython(scratch,
                                "import zipfile, sys, os\n"
                                "src, out = sys.argv[1], sys.argv[2]\n"
                                "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                "    z.write(os.path.join(src, 'mimetype'), 'mimetype', zipfile.ZIP_STORED)\n"
                                "    for root, dirs, files in os.walk(src):\n"
                                "        dirs.sort()\n"
                                "        for f in sorted(files):\n"
                                "            p = os.path.join(root, f); n = os.path.relpath(p, src)\n"
                                "            if n != 'mimetype':\n"
                                "                i = zipfile.ZipInfo.from_file(p, n); i.compress_type = zipfile.ZIP_DEFLATED\n"
                                "                z.writestr(i, open(p, 'rb').read())\n" +
                                    extraPython,
                                fnQuote(folder) + " " + fnQuote(out));
  // As a gtest assertion in a void helper, a failure returns from this function only; the calling
  // test keeps running unless it checks for the fatal failure.
  ASSERT_EQ(rc, 0) << text;
}

// A 1x1 PNG picture.
inline const char* const kPngHex =
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000b49444154789c63600002000005"
    "00017a5eab3f0000000049454e44ae426082";

// Reads two hex digits per byte, for example "4a00" gives 0x4A then 0x00. An odd trailing digit is
// dropped because the loop needs i + 1 < size.
inline std::string fnFromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// The ERROR and FATAL lines of epubcheck's report on `epub` (its path
// written "<epub>"); empty when it found none.
inline std::string fnEpubcheckErrors(const fs::path& epub) {
  // Standard error is merged into the text and the exit code is not used; the outcome is judged
  // from the report text alone.
  auto [rc, out] = fnRunCommand("java -jar /usr/share/java/epubcheck.jar " + fnQuote(epub) + " 2>&1");
  std::string errors;
  size_t pos = 0;
  while (pos < out.size()) {
    // When the last line has no newline, end is npos and substr takes the rest of the text, and
    // the break below stops the loop.
    size_t end = out.find('\n', pos);
    std::string line = out.substr(pos, end - pos);
    // rfind with position 0 only matches at the start, so this is a prefix test for lines that
    // begin with ERROR or FATAL.
    if (line.rfind("ERROR", 0) == 0 || line.rfind("FATAL", 0) == 0) {
      // The same fault in another file reads the same.
      for (size_t at; (at = line.find(epub.string())) != std::string::npos;) line.replace(at, epub.string().size(), "<epub>");
      errors += line + "\n";
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  // No completion phrase and no error lines means the checker itself failed to run (for example,
  // no java), so the output is returned as an error instead of reading as a clean pass.
  if (out.find("No errors or warnings detected") == std::string::npos && out.find("Check finished") == std::string::npos &&
      out.find("check completed") == std::string::npos && errors.empty())
    errors = "epubcheck did not run: " + out;
  return errors;
}

}  // namespace epub_test
