// The fake bookstore for a whole test suite over a driver fixture: one
// service started before the suite's first test and stopped after its last,
// and each test pointing the program at it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "FakeBookstore.h"
#include "ScratchFolder.h"
#include "platform/Profile.h"

template <class Base>
class CqBookstoreSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    if (!s_pStore) s_pStore = CqFakeBookstore::fnStartNew();
  }
  static void TearDownTestSuite() {
    delete s_pStore;
    s_pStore = nullptr;
  }
  ~CqBookstoreSuite() override { unsetenv("TAMSO_CA_BUNDLE"); }

  // Trusts the store's certificates, writes its section into the program's
  // profile (so the profile's folder must be set up) and hands it `control`,
  // the sessions and version it answers with; transcripts write its address
  // as {bookstore}. Call it under ASSERT_NO_FATAL_FAILURE.
  void fnUseBookstore(const std::string& control) {
    ASSERT_NE(s_pStore, nullptr) << "the fake bookstore did not start";
    setenv("TAMSO_CA_BUNDLE", s_pStore->fnCertificates().m_caCert.c_str(), 1);
    fnWriteTestFile(fnGetAppProfilePath(), s_pStore->fnProfileSection());
    s_pStore->fnSetControl(control);
    s_pStore->fnClearRecords();
    this->fnSetToken("bookstore", s_pStore->fnUrl(""));
  }

  static inline CqFakeBookstore* s_pStore = nullptr;
};
