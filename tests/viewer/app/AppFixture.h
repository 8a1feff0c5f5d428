// The application object set up afresh in a scratch folder, with the message
// boxes it shows collected instead of answered by a person.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "app/App.h"
#include "platform/MessageBox.h"

class CqAppTest : public ::testing::Test {
 protected:
  CqAppTest() {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C", 1);
    fnClearShownMessageBoxes();
    fnResetApp();
  }
  ~CqAppTest() override {
    fnClearShownMessageBoxes();
    theApp.fnReset();
  }

  // A new application object's state with its folders made.
  void fnResetApp() {
    theApp.fnReset();
    theApp.fnSetupFolders();
  }

  // The texts of the boxes shown since the last call.
  std::vector<std::u16string> fnTakeMessages() {
    std::vector<std::u16string> texts;
    for (const auto& box : fnGetShownMessageBoxes()) texts.push_back(box.m_strText);
    fnClearShownMessageBoxes();
    return texts;
  }

  CqScratchFolder m_scratch;
};
