// A dialog test with the fake bookstore serving the pages of the online
// book "book6" (P0001.tmb to P0006.tmb) for the whole suite.
#pragma once

#include <stdlib.h>

#include <string>

#include "DialogFixture.h"
#include "FakeBookstore.h"
#include "ScratchFolder.h"
#include "platform/Profile.h"

class CqPageServerTest : public CqDialogTest {
 protected:
  // Starts the bookstore with page i made by `pageBytes(i)`.
  static void fnStartPageServer(std::string (*pageBytes)(int)) {
    s_pStore = CqFakeBookstore::fnStartNew();
    if (!s_pStore) return;
    for (int i = 0; i < 6; ++i) s_pStore->fnAddPage("book6", "P000" + std::to_string(i + 1) + ".tmb", pageBytes(i));
  }
  static void TearDownTestSuite() {
    delete s_pStore;
    s_pStore = nullptr;
  }
  ~CqPageServerTest() override { unsetenv("TAMSO_CA_BUNDLE"); }
  void SetUp() override {
    ASSERT_NE(s_pStore, nullptr) << "the fake bookstore did not start";
    setenv("TAMSO_CA_BUNDLE", s_pStore->fnCertificates().m_caCert.c_str(), 1);
    // The service's host is the page server's: pages come from it only.
    fnWriteTestFile(fnGetAppProfilePath(), s_pStore->fnProfileSection());
    s_pStore->fnSetControl("{}");
  }

  static inline CqFakeBookstore* s_pStore = nullptr;
};
