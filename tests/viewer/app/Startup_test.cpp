// The program from its start to its end under the driver: the start-up
// roads, the window commands, the timers, the shut-down.
#include <gtest/gtest.h>

#include <filesystem>

#include "DriverTest.h"
#include "app/App.h"
#include "platform/Driver.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {

class Startup : public CqDriverTest {
 protected:
  Startup() {
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("TAMSO_OPEN_COMMAND", "true", 1);  // nothing opens a browser here
    theApp.fnReset();
  }
  ~Startup() override {
    unsetenv("TAMSO_OPEN_COMMAND");
    theApp.fnReset();
  }

  void fnRun(const std::string& name, std::vector<std::u16string> args, const std::function<void()>& before = {}) {
    const fs::path data = TAMSO_TEST_DATA;
    fnRunScript(data / (name + ".script"), data / (name + ".golden"), [&] {
      if (before) before();
      theApp.InitInstance(args);
    });
  }
};

}  // namespace

TEST_F(Startup, APlainStartRunsUntilTheExitButton) {
  fnRun("startup", {});
  // The shut-down saved the user's data.
  EXPECT_TRUE(fs::exists(fnGetDocumentsFolder() / "Tamso/User.dat"));
  EXPECT_EQ(theApp.m_nLastPage, 0);
}

TEST_F(Startup, AServiceStartStaysHidden) { fnRun("service", {u"Service"}); }

TEST_F(Startup, AnOldPlayerEndsTheProgramWithItsMessage) {
  fnRun("oldplayer", {}, [] { CqDriver::fnGetActive()->fnPlay("movie version 9"); });
  EXPECT_TRUE(fs::exists(fnGetDocumentsFolder() / "Tamso/User.dat"));  // the destroy handler still saved
}

TEST_F(Startup, TheSystemMenusCloseIsTheExitButton) { fnRun("sysclose", {}); }

TEST_F(Startup, FullScreenAndBack) { fnRun("fullscreen", {}); }
