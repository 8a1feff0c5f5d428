// A catalogue (User.dat) as the program writes it: books added one by one
// through the application object, then saved, in the folders the layer
// points at (BenchFolders.h).
#pragma once

#include <cstdint>
#include <string>

#include "app/App.h"
#include "platform/Text.h"

// The id of the benchmark's book `i`.
inline std::u16string fnBenchBookId(int i) { return fnUtf8ToUtf16("BOOK" + std::to_string(100000 + i)); }

// User.dat with `books` books of status `status`; the application object is
// reset afterwards.
inline void fnWriteBenchCatalogue(int books, uint32_t status = 0) {
  theApp.fnReset();
  theApp.fnSetupFolders();
  for (int i = 0; i < books; ++i) {
    const std::u16string id = fnBenchBookId(i);
    theApp.m_BookshelfMngr.fnAddBook(3, 1, 2, id, 0, status, u"Title " + id, u"Publisher", u"2012/05", u"Issue",
                                     u"1.00MB", u"", id + u".tmb.tmp3", id + u"_FullText.xml", id + u"_Prev.tmb", u"",
                                     id + u"_Big.tmb", u"2012/05/07 14:05:09", u"", u"");
  }
  theApp.fnSaveUserData();
  theApp.fnReset();
}
