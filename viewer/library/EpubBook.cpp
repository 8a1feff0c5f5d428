#include "library/EpubBook.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "library/TinyXmlText.h"
#include "library/ZipReader.h"
#include "library/ZipWriter.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kFileError = u"File Error";

std::u16string fnU16(const char* utf8) { return utf8 ? fnUtf8ToUtf16(utf8) : std::u16string(); }

// Unpacking stops short of what a small publication could expand into: the
// entries together may hold at most kMaxUnpackRatio times the file's size
// (at least kUnpackFloor, at most kMaxUnpacked).
constexpr uint64_t kMaxUnpackRatio = 100;
constexpr uint64_t kUnpackFloor = 16u << 20;
constexpr uint64_t kMaxUnpacked = 1u << 30;
// The documents the publication holds are read whole; none is near this.
constexpr uint64_t kMaxXmlBytes = 64u << 20;

// The element's name without its namespace prefix ("opf:metadata" gives
// "metadata"), compared ignoring case.
bool fnNameIs(const TiXmlElement& e, std::string_view name) {
  std::string_view v = e.Value();
  const size_t colon = v.rfind(':');
  if (colon != std::string_view::npos) v.remove_prefix(colon + 1);
  return fnEqualNoCase(v, name);
}

// Loads an XML document from a regular file of bounded size (never a folder
// or a device, which TinyXML would take for a file of huge length), with
// line ends made "\n" as TinyXML's own file loading does.
bool fnLoadXml(TiXmlDocument& doc, const fs::path& file) {
  auto bytes = fnReadWholeFile(file, kMaxXmlBytes);
  if (!bytes) return false;
  std::string text;
  text.reserve(bytes->size());
  for (size_t i = 0; i < bytes->size(); ++i) {
    const char c = static_cast<char>((*bytes)[i]);
    if (c == '\r') {
      text.push_back('\n');
      if (i + 1 < bytes->size() && (*bytes)[i + 1] == '\n') ++i;
    } else {
      text.push_back(c);
    }
  }
  return fnParseTinyXml(doc, text);
}

bool fnIsRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// An entry name with its "." parts and a final "/" dropped, lower case:
// bsdtar names every entry "./..." and a folder entry ends in "/".
std::u16string fnEntryKeyKeepCase(std::u16string_view name);
std::u16string fnEntryKey(std::u16string_view name) { return fnAsciiLowerText(fnEntryKeyKeepCase(name)); }

// The same with the case kept.
std::u16string fnEntryKeyKeepCase(std::u16string_view name) {
  std::u16string key;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find(u'/', start);
    if (slash == std::u16string_view::npos) slash = name.size();
    const std::u16string_view part = name.substr(start, slash - start);
    if (!part.empty() && part != u".") {
      if (!key.empty()) key += u'/';
      key += part;
    }
    start = slash + 1;
  }
  return key;
}

int fnHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A manifest address as a path below the container's root: the fragment
// and query are dropped, percent-escapes decoded (as UTF-8) and "." and ".."
// resolved against `base`, the package document's folder ("OEBPS/", or empty).
// Empty for an address with a scheme ("http:") or one that climbs above the
// root.
std::u16string fnEpubResolveHref(std::u16string_view base, std::u16string_view href) {
  std::string raw = fnUtf16ToUtf8(href);
  raw = raw.substr(0, raw.find_first_of("#?"));
  const size_t colon = raw.find(':');
  if (colon != std::string::npos && raw.find('/') > colon) return {};
  std::string path;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && fnHexValue(raw[i + 1]) >= 0 && fnHexValue(raw[i + 2]) >= 0) {
      path.push_back(static_cast<char>(fnHexValue(raw[i + 1]) << 4 | fnHexValue(raw[i + 2])));
      i += 2;
    } else {
      path.push_back(raw[i]);
    }
  }
  if (path.empty()) return {};  // "#id" names the package document itself
  std::vector<std::string> parts;
  auto add = [&](std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t slash = text.find('/', start);
      if (slash == std::string_view::npos) slash = text.size();
      const std::string_view part = text.substr(start, slash - start);
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.emplace_back(part);
      }
      start = slash + 1;
    }
    return true;
  };
  // An address from "/" starts at the root.
  if (!(path.starts_with('/') ? true : add(fnUtf16ToUtf8(base))) || !add(path) || parts.empty()) return {};
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : "/") + part;
  return fnUtf8ToUtf16(joined);
}

namespace {

bool fnEndsWithNoCase(std::u16string_view s, std::u16string_view suffix) {
  return s.size() >= suffix.size() && fnEqualNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// Removes a file whatever its attributes, but never through a link.
void fnRemoveFile(const fs::path& p) {
  std::error_code ec;
  if (p.empty() || !fs::is_regular_file(fs::symlink_status(p, ec))) return;
  fnSetFileAttributes(p, kFileAttributeNormal);
  fnDeleteFile(p);
}

// True when no part of `relative` below `folder` is a link, so that a file
// removed there is really inside the folder.
bool fnHasNoLinks(const fs::path& folder, const fs::path& relative) {
  fs::path at = folder;
  std::error_code ec;
  for (const auto& part : relative) {
    at /= part;
    auto status = fs::symlink_status(at, ec);
    if (ec || status.type() == fs::file_type::not_found) return true;
    if (status.type() == fs::file_type::symlink) return false;
  }
  return true;
}

std::string fnPrint(const TiXmlDocument& doc) {
  TiXmlPrinter printer;
  printer.SetIndent("    ");
  printer.SetLineBreak("\n");
  doc.Accept(&printer);
  return printer.Str();
}

}  // namespace

CqEpubBook::CqEpubBook() : m_pUserDoc(std::make_unique<TiXmlDocument>()) { fnSetTempFolder(); }

void CqEpubBook::fnSetTempFolder() {
  // This platform has one form of each path; both fields hold it.
  m_strTempFolderShort = fnGetTempFolder();
  m_strTempFolder = m_strTempFolderShort;
}

CqEpubBook::~CqEpubBook() {
  m_pArchive.reset();
  for (const auto& item : m_items) {
    fnRemoveFile(item->m_strTempFile1);
    fnRemoveFile(item->m_strTempFile2);
  }
}

void CqEpubBook::fnSetWorkFolder(const fs::path& folder) {
  m_strWorkFolder = folder;
  m_strWorkFolderPath = folder;
  fnCreateDirectory(folder);
}

void CqEpubBook::fnMessage(const std::u16string& text) {
  m_strLastError = text;
  if (m_fnMessage) m_fnMessage(text);
}

bool CqEpubBook::fnOpenEpub(const fs::path& path) {
  if (m_pArchive) return false;
  m_strLastError.clear();
  {
    CqFile file;
    CqFileException error(CqFileException::none, path);
    if (!file.fnOpen(path, CqFile::modeRead, &error)) {
      fnMessage(fnUtf8ToUtf16(error.what()).substr(0, 1024));
      return false;
    }
    char size[64];
    std::snprintf(size, sizeof size, "%.2f MB", static_cast<double>(file.fnGetLength()) / 1024 / 1024);
    m_strSize = fnU16(size);
  }
  m_pArchive.reset(fnZipOpen(path.c_str(), 0, kZipKindFile));
  if (!m_pArchive) {
    fnMessage(kFileError);
    return false;
  }
  if (m_strWorkFolder.empty()) fnSetWorkFolder(fs::current_path());
  fnZipSetRootFolder(m_pArchive.get(), m_strWorkFolder);
  CqZipItem count;
  fnZipGetItem(m_pArchive.get(), -1, count);
  std::vector<std::u16string> names;
  uint64_t unpacked = 0;
  for (int32_t i = 0; i < count.m_nIndex; ++i) {
    CqZipItem item;
    fnZipGetItem(m_pArchive.get(), i, item);
    names.push_back(item.m_strName);
    unpacked += item.m_nUncompressedSize;
  }
  // Sizes are checked on extraction, so the announced total bounds what
  // unpacking writes: a publication past the bound is refused before any.
  const uint64_t fileLength = fnGetFileSize(path).value_or(0);
  if (unpacked > std::min(kMaxUnpacked, std::max(kUnpackFloor, kMaxUnpackRatio * fileLength))) {
    m_strLastError = u"Publication unpacks too large";
    fnMessage(kFileError);
    return false;
  }

  // The container comes first: it names the package document. It is
  // "META-INF/container.xml", or that path below one folder prefix.
  bool faults = false;
  bool foundContainer = false;
  constexpr std::u16string_view kContainer = u"meta-inf/container.xml";
  int32_t container = -1;
  for (int32_t i = 0; i < count.m_nIndex; ++i) {
    const std::u16string key = fnEntryKey(names[static_cast<size_t>(i)]);
    if (key == kContainer) {
      container = i;
      break;
    }
    if (container < 0 && key.ends_with(kContainer) && key[key.size() - kContainer.size() - 1] == u'/') container = i;
  }
  if (container >= 0) {
    const std::u16string& name = names[static_cast<size_t>(container)];
    const std::u16string lower = fnAsciiLowerText(name);
    const size_t at = lower.rfind(u"meta-inf/container.xml");
    if (!fnExtractEntry(container, name)) {
      faults = true;
    } else if (at == std::u16string::npos || !fnIsRegularFile(m_strWorkFolder / name)) {
      faults = true;  // a folder entry, not a document
    } else {
      m_strContainerPrefix = lower.substr(0, at);
      m_strWorkFolderPath = m_strWorkFolder / name.substr(0, at);
      foundContainer = fnParseContainer(m_strWorkFolder / name);
    }
  }

  // Then every entry, each with its record.
  const std::u16string prefixKey = fnEntryKey(m_strContainerPrefix);
  const std::u16string rootKey = prefixKey.empty() ? prefixKey : prefixKey + u"/";
  const std::u16string packageKey =
      rootKey + fnEntryKey(m_strPackageFolder.empty() ? m_strPackageFile : m_strPackageFolder + u"/" + m_strPackageFile);
  const std::u16string userKey = rootKey + u"user.xml";
  fs::path packageDoc, userXml;
  for (int32_t i = 0; i < count.m_nIndex; ++i) {
    const std::u16string& name = names[static_cast<size_t>(i)];
    auto record = std::make_unique<CqEpubIDFileMap>();
    record->m_nIndex = i;
    record->m_strEntryName = name;
    m_items.push_back(std::move(record));
    if (!fnExtractEntry(i, name)) {
      faults = true;
      continue;
    }
    const std::u16string lower = fnAsciiLowerText(name);
    const std::u16string key = fnEntryKey(name);
    const bool isPackage = !m_strPackageFile.empty() && key == packageKey;
    if ((isPackage || key == userKey) && !fnIsRegularFile(m_strWorkFolder / name)) {
      m_strLastError = u"Not a document: " + name;
      faults = true;
    } else if (isPackage) {
      packageDoc = m_strWorkFolder / name;
      // Items are named relative to the package document's own folder, which
      // may lie deeper than the first part of its path.
      std::u16string folder = lower.substr(0, lower.rfind(u'/') + 1);
      m_strPackageFolderPrefix = folder.substr(std::min(folder.size(), m_strContainerPrefix.size()));
    } else if (key == userKey) {
      userXml = m_strWorkFolder / name;
    } else if (fnEndsWithNoCase(lower, u".ttf") || fnEndsWithNoCase(lower, u".otf")) {
      fnInstallFont(name, m_strWorkFolder / name);
    }
  }
  if (faults) {
    fnMessage(kFileError);
    return false;
  }

  if (!packageDoc.empty()) fnParseOpf(packageDoc);
  bool userOk = fnOpenUserXml(userXml);
  return foundContainer || !packageDoc.empty() || (!userXml.empty() && userOk);
}

// Unpacks one entry into the work folder under its own name. Names that
// would leave the folder are refused before anything is touched.
bool CqEpubBook::fnExtractEntry(int32_t index, const std::u16string& name) {
  if (!fnZipIsSafeEntryName(name)) {
    m_strLastError = u"Unsafe entry name: " + name;
    return false;
  }
  // "./" (bsdtar's first entry) names the work folder itself.
  if (fnEntryKey(name).empty()) return true;
  // An old file of that name goes first (it may be read-only), but never
  // one reached through a link.
  if (name.back() != u'/' && fnHasNoLinks(m_strWorkFolder, fs::path(name))) fnRemoveFile(m_strWorkFolder / name);
  std::string relative = fnUtf16ToUtf8(name);
  uint32_t rc = fnZipUnzipItem(m_pArchive.get(), index, relative.data(), 0, kZipKindFile);
  if (rc != kZipOk) m_strLastError = u"Damaged entry: " + name;
  return rc == kZipOk;
}

bool CqEpubBook::fnParseContainer(const fs::path& file) {
  TiXmlDocument doc;
  if (!fnLoadXml(doc, file) || !doc.RootElement()) return false;
  const TiXmlElement* rootfiles = nullptr;
  for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (fnNameIs(*e, "rootfiles")) {
      rootfiles = e;
      break;
    }
  }
  if (!rootfiles) return true;
  for (const TiXmlElement* e = rootfiles->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!fnNameIs(*e, "rootfile")) continue;
    std::u16string full = fnU16(e->Attribute("full-path"));
    size_t slash = full.find(u'/');
    if (slash == std::u16string::npos) {
      m_strPackageFolder.clear();
      m_strPackageFile = full;
    } else {
      m_strPackageFolder = full.substr(0, slash);
      m_strPackageFile = full.substr(slash + 1);
    }
  }
  return true;
}

void CqEpubBook::fnParseOpf(const fs::path& file) {
  TiXmlDocument doc;
  if (!fnLoadXml(doc, file) || !doc.RootElement()) return;
  const TiXmlElement* metadata = nullptr;
  const TiXmlElement* manifest = nullptr;
  for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (fnNameIs(*e, "metadata")) metadata = e;
    if (fnNameIs(*e, "manifest")) manifest = e;
  }
  if (metadata) fnParseOpfMetadata(*metadata);
  if (manifest) fnParseOpfManifest(*manifest);
}

void CqEpubBook::fnParseOpfMetadata(const TiXmlElement& metadata) {
  const std::pair<const char*, std::u16string CqEpubBook::*> fields[] = {
      {"title", &CqEpubBook::m_strTitle},           {"creator", &CqEpubBook::m_strCreator},
      {"contributor", &CqEpubBook::m_strContributor}, {"publisher", &CqEpubBook::m_strPublisher},
      {"date", &CqEpubBook::m_strDate},             {"language", &CqEpubBook::m_strLanguage},
      {"subject", &CqEpubBook::m_strSubject},       {"description", &CqEpubBook::m_strDescription},
      {"source", &CqEpubBook::m_strSource},         {"relation", &CqEpubBook::m_strRelation},
      {"rights", &CqEpubBook::m_strRights},         {"coverage", &CqEpubBook::m_strCoverage},
      {"type", &CqEpubBook::m_strType},             {"tamsoid", &CqEpubBook::m_strStoreId},
  };
  for (const TiXmlElement* e = metadata.FirstChildElement(); e; e = e->NextSiblingElement()) {
    for (const auto& [name, field] : fields) {
      if (fnNameIs(*e, name)) this->*field = fnU16(e->GetText());
    }
    const char* metaName = e->Attribute("name");
    if (fnNameIs(*e, "meta") && metaName && fnEqualNoCase(std::string_view(metaName), "cover")) {
      m_strCoverId = fnU16(e->Attribute("content"));
      m_bHasCover = true;
    }
  }
}

void CqEpubBook::fnParseOpfManifest(const TiXmlElement& manifest) {
  const std::u16string full = m_strPackageFolder.empty() ? m_strPackageFile : m_strPackageFolder + u"/" + m_strPackageFile;
  const std::u16string packageDir = full.substr(0, full.rfind(u'/') + 1);
  bool coverFound = false;
  for (const TiXmlElement* e = manifest.FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!fnNameIs(*e, "item")) continue;
    std::u16string id = fnU16(e->Attribute("id"));
    std::u16string href = fnU16(e->Attribute("href"));
    const std::u16string resolved = fnEpubResolveHref(packageDir, href);
    const CqEpubIDFileMap* entry = fnSetItemInfo(id, href, resolved, fnU16(e->Attribute("media-type")));
    if (m_bHasCover && fnEqualNoCase(id, m_strCoverId)) {
      // The entry's own spelling, below the container's root.
      m_strCoverPath = entry ? fnEntryKeyKeepCase(entry->m_strEntryName).substr(fnEntryKey(m_strContainerPrefix).size())
                             : resolved;
      if (!m_strCoverPath.empty() && m_strCoverPath[0] == u'/') m_strCoverPath.erase(0, 1);
      coverFound = true;
    }
  }
  if (!coverFound) m_bHasCover = false;
}

CqEpubIDFileMap* CqEpubBook::fnSetItemInfo(const std::u16string& id, const std::u16string& href,
                                           const std::u16string& resolved, const std::u16string& mediaType) {
  // The address as the entry's own name, or resolved below the container's
  // root; entry names compare without their "./" parts.
  const std::u16string plain = fnEntryKey(href);
  const std::u16string prefix = fnEntryKey(m_strContainerPrefix);
  const std::u16string full = resolved.empty() ? std::u16string() : fnEntryKey(prefix + u"/" + resolved);
  CqEpubIDFileMap* first = nullptr;
  for (const auto& item : m_items) {
    const std::u16string key = fnEntryKey(item->m_strEntryName);
    if (key == plain || (!full.empty() && key == full)) {
      item->m_strId = id;
      item->m_strMediaType = mediaType;
      if (!first) first = item.get();
    }
  }
  return first;
}

// Copies a font into the program's own Fonts folder, never over a file that
// is there. Fonts are not registered with the system.
void CqEpubBook::fnInstallFont(const std::u16string& entryName, const fs::path& extracted) {
  size_t slash = entryName.rfind(u'/');
  std::u16string name = slash == std::u16string::npos ? entryName : entryName.substr(slash + 1);
  if (!fnZipIsSafeEntryName(name) || name.find(u'/') != std::u16string::npos) return;
  fs::path fonts = fnGetFontsFolder();
  fnCreateDirectory(fonts);
  fnCopyFile(extracted, fonts / name, true);
}

bool CqEpubBook::fnWriteUserXml(const fs::path& path) const {
  std::string text = fnPrint(*m_pUserDoc);
  fnSetFileAttributes(path, kFileAttributeNormal);
  return fnWriteFileAtomic(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string CqEpubBook::fnPrintUserXml() const { return fnPrint(*m_pUserDoc); }

bool CqEpubBook::fnOpenUserXml(const fs::path& path) {
  m_pBookmarks = m_pLines = nullptr;
  m_pUserDoc = std::make_unique<TiXmlDocument>();
  if (!path.empty()) {
    m_strUserXmlPath = path;
    fnSetFileAttributes(path, kFileAttributeNormal);
    if (!fnLoadXml(*m_pUserDoc, path)) return false;
    TiXmlElement* root = m_pUserDoc->RootElement();
    if (!root) return false;
    for (TiXmlElement* e = root->FirstChildElement(); e && !(m_pBookmarks && m_pLines); e = e->NextSiblingElement()) {
      if (std::string_view(e->Value()) == "bookmarks" && !m_pBookmarks) m_pBookmarks = e;
      if (std::string_view(e->Value()) == "lines" && !m_pLines) m_pLines = e;
    }
    return true;
  }
  m_strUserXmlPath = m_strWorkFolderPath / "User.xml";
  // TinyXML's parent nodes own the children linked into them.
  m_pUserDoc->LinkEndChild(std::make_unique<TiXmlDeclaration>("1.0", "utf-8", "").release());
  auto* content = static_cast<TiXmlElement*>(m_pUserDoc->LinkEndChild(std::make_unique<TiXmlElement>("content").release()));
  content->SetAttribute("version", "1.0");
  m_pBookmarks = static_cast<TiXmlElement*>(content->LinkEndChild(std::make_unique<TiXmlElement>("bookmarks").release()));
  m_pLines = static_cast<TiXmlElement*>(content->LinkEndChild(std::make_unique<TiXmlElement>("lines").release()));
  return fnWriteUserXml(m_strUserXmlPath);
}

CqEpubIDFileMap* CqEpubBook::fnFindItem(std::u16string_view id) const {
  for (const auto& item : m_items)
    if (item->m_strId == id) return item.get();
  return nullptr;
}

bool CqEpubBook::fnExtractItem(std::u16string_view id, fs::path& first, fs::path& second) {
  CqEpubIDFileMap* item = fnFindItem(id);
  if (!item || !m_pArchive) return false;
  auto one = fnCreateTempFile(m_strTempFolder, "~qd");
  if (!one) return false;
  auto two = fnCreateTempFile(m_strTempFolder, "~qd");
  if (!two) {
    fnRemoveFile(*one);
    return false;
  }
  std::string target = one->string();
  if (fnZipUnzipItem(m_pArchive.get(), item->m_nIndex, target.data(), 0, kZipKindFile) != kZipOk) {
    fnRemoveFile(*one);
    fnRemoveFile(*two);
    return false;
  }
  item->m_strTempFile1 = first = *one;
  item->m_strTempFile2 = second = *two;
  return true;
}

void CqEpubBook::fnDeleteItemFiles(std::u16string_view id) {
  if (CqEpubIDFileMap* item = fnFindItem(id)) {
    fnRemoveFile(item->m_strTempFile1);
    fnRemoveFile(item->m_strTempFile2);
  }
}

void CqEpubBook::fnSetChapterLines(std::u16string_view text) { fnSetChapter(text, "lineTest.txt", m_pLines); }

void CqEpubBook::fnSetChapterBookmarks(std::u16string_view text) {
  fnSetChapter(text, "BookmarkTest.txt", m_pBookmarks);
}

void CqEpubBook::fnSetChapter(std::u16string_view text, const char* scratchName, TiXmlElement* node) {
  size_t comma = text.find(u',');
  m_strCurrentChapterId = std::u16string(text.substr(0, comma));
  std::u16string_view markup = comma == std::u16string_view::npos ? std::u16string_view() : text.substr(comma + 1);
  // The markup is wrapped in one element and read back as a document.
  const fs::path scratch = m_strTempFolder / scratchName;
  {
    fnRemoveFile(scratch);
    std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
    out << "<test>" << fnUtf16ToUtf8(markup) << "</test>";
    if (!out) return;
  }
  TiXmlDocument doc;
  if (!fnLoadXml(doc, scratch)) return;
  const TiXmlElement* root = doc.RootElement();
  if (!root || !node) return;
  const std::string id = fnUtf16ToUtf8(m_strCurrentChapterId);
  for (TiXmlElement* e = node->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const char* eid = e->Attribute("id");
    if (fnNameIs(*e, "chapter") && eid && fnEqualNoCase(std::string_view(eid), id)) e->Clear();
  }
  for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) fnAddToLinesChapter(node, *e);
}

void CqEpubBook::fnAddToLinesChapter(TiXmlElement* node, const TiXmlElement& copy) {
  const std::string id = fnUtf16ToUtf8(m_strCurrentChapterId);
  for (TiXmlElement* e = node->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const char* eid = e->Attribute("id");
    if (fnNameIs(*e, "chapter") && eid && fnEqualNoCase(std::string_view(eid), id)) {
      e->InsertEndChild(copy);
      return;
    }
  }
  auto chapter = std::make_unique<TiXmlElement>("chapter");
  chapter->SetAttribute("id", id.c_str());
  chapter->InsertEndChild(copy);
  node->LinkEndChild(chapter.release());
}

bool CqEpubBook::fnSaveUserXml(const fs::path& target) {
  // User data that did not load is not written over: the file stays as the
  // publication brought it, rather than what little of it was understood.
  const bool userDataLoaded = !m_pUserDoc->Error() && m_pUserDoc->RootElement();
  // The data came from a "user.xml" spelt otherwise: that file is the one
  // rewritten, or the publication would carry two and the stale one could
  // win at the next opening.
  fs::path userFile = m_strWorkFolderPath / "User.xml";
  if (m_strUserXmlPath.parent_path() == userFile.parent_path() &&
      fnEqualNoCase(m_strUserXmlPath.filename().u16string(), std::u16string_view(u"User.xml")))
    userFile = m_strUserXmlPath;
  if (userDataLoaded && !fnWriteUserXml(userFile)) {
    fnMessage(kFileError);
    return false;
  }
  fs::path temp = target;
  temp += ".tmp";
  fnRemoveFile(temp);
  CqZipHandlePtr writer(fnZipCreate(const_cast<char*>(temp.c_str()), 0, kZipKindFile));
  if (!writer) {
    fnMessage(kFileError);
    return false;
  }
  // Other readers need "mimetype" first and stored.
  bool ok = true;
  const fs::path mimetype = m_strWorkFolder / "mimetype";
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(mimetype, ec)))
    ok = fnZipAddItem(writer.get(), u"mimetype", mimetype.c_str(), 0, kZipKindFile, kZipAddStored | kZipAddNoExtra) == kZipOk;
  fs::path work = m_strWorkFolder;
  if (!work.has_filename()) work = work.parent_path();
  ok = ok && fnZipAddFolderTree(writer.get(), work.parent_path(), work.filename(), false, u"mimetype");
  ok = fnZipCloseWriter(writer.release()) == kZipOk && ok;
  const CqMoveResult moved = ok ? fnMoveFile(temp, target, true) : CqMoveResult();
  if (!moved) {
    fnRemoveFile(temp);
    return false;
  }
  // In place but its name maybe not on the device: a save that failed, as
  // any save whose folder cannot be flushed.
  return moved.fnIsKept();
}

bool CqEpubBook::fnExportUserXml(const fs::path& path) {
  std::string text = fnPrint(*m_pUserDoc);
  return fnWriteFileAtomic(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool CqEpubBook::fnImportUserXml(const fs::path& path) {
  TiXmlDocument check;
  if (!fnLoadXml(check, path) || !check.RootElement()) return false;
  const fs::path own = m_strWorkFolderPath / "User.xml";
  fnSetFileAttributes(own, kFileAttributeNormal);
  auto bytes = fnReadWholeFile(path, 64u << 20);
  if (!bytes || !fnWriteFileAtomic(own, *bytes)) return false;
  return fnOpenUserXml(own);
}
