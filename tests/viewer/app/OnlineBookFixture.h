// Driver tests of online books against the fake bookstore: the book's
// package made by the store's packager, its sign-in stored, its page server
// known from an earlier run's Dl.dat, and the transcripts compared with
// golden files (the temporary folder written {temp}).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BookstoreSuite.h"
#include "DialogFixture.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "net/SinglePageDownloadMngr.h"
#include "platform/Archive.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

class CqOnlineBookTest : public CqBookstoreSuite<CqDialogTest> {
 protected:
  static inline const std::string kBook = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

  static std::filesystem::path fnShelf() { return theApp.fnGetFsPath(kPathBookshelf); }

  // The transcript with the temporary folder inside texts as {temp}.
  static std::vector<std::string> fnSameTempNames(std::vector<std::string> lines) {
    const std::string folder = fnGetTempFolder().string();
    for (auto& line : lines)
      for (size_t at; (at = line.find(folder)) != std::string::npos;) line.replace(at, folder.size(), "{temp}");
    return lines;
  }

  // The user signed in before: the records the sign-in stores.
  static void fnStoreSignIn(const std::string& id = kBook) {
    CqTamsoViewerDlg records;
    records.fnWriteIDInfo(u"reader-042", fnUtf8ToUtf16(id));
    records.fnWriteOTPInfo(u"SESSION-STORED", fnUtf8ToUtf16(id));
  }

  // Dl.dat of an earlier run that knows the book's page server (the address
  // the service's page list gives; `pageBase` another one).
  static void fnKnownPageServer(const CqFakeBookstore& store, int pages, const std::string& id = kBook,
                                const std::string& pageBase = {}) {
    CqDownloadListEntry entry;
    entry.m_strBookId = fnUtf8ToUtf16(id);
    entry.m_nPageCount = static_cast<uint32_t>(pages);
    entry.m_strPageUrl = fnUtf8ToUtf16(pageBase.empty() ? store.fnPageUrlBase(id) : pageBase);
    CqMemFile file(4096);
    CqArchive ar(file, CqArchive::store);
    CqSinglePageDownloadMngr::fnWriteDownloadList(ar, {entry});
    ar.fnClose();
    ASSERT_TRUE(fnWriteFileAtomic(fnShelf() / "Dl.dat", file.fnData()));
  }

  // The package of the book in the bookshelf folder, as the browser hand-off
  // or the store's download leaves it.
  void fnPackage(uint32_t version, int pages, const std::string& id = kBook) {
    ASSERT_TRUE(s_pStore->fnMakePackage(version, id, pages, fnShelf() / (id + ".tmb")));
  }

  // Runs the program with the script `folder`/`name`.script and compares its
  // transcript with `name`.golden beside it.
  void fnRunScriptIn(const std::filesystem::path& folder, const std::string& name,
                     const std::function<void()>& during = {}) {
    const auto lines = fnPlay(fnReadLines(folder / (name + ".script")), [&] {
      if (during) CqEventLoop::fnGet().fnPostTask(during);
      theApp.InitInstance({});
    });
    fnCompareWithGolden(fnSameTempNames(lines), folder / (name + ".golden"));
  }
};
