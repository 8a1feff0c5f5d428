// The dialogs whose face is a movie: the options dialog (the command file
// it writes, the "MN_OK" answers it reads, cancel) and the data-move
// notice, under the driver against golden transcripts.
#include <gtest/gtest.h>

#include <filesystem>

#include "DriverTest.h"
#include "app/App.h"
#include "app/OptionDlg.h"
#include "app/UpdateMessageBox.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(TAMSO_TEST_DATA) / "dialogs";

class FlashDialogs : public CqDriverTest {
 protected:
  FlashDialogs() {
    setenv("LANG", "C", 1);
    theApp.fnReset();
    theApp.fnSetupFolders();
  }
  ~FlashDialogs() override { theApp.fnReset(); }

  // Runs the options dialog with `values` under the script; its result.
  intptr_t fnRunOptions(const std::string& name, const CqOptionValues& values, CqOptionValues& out) {
    intptr_t result = 0;
    fnRunScript(kData / (name + ".script"), kData / (name + ".golden"), [&] {
      CqOption dlg(values.m_bFlipEffect, values.m_bOption2, values.m_nLanguage, values.m_nAutoPlayTime,
                   values.m_bSilentSignIn, nullptr);
      result = dlg.DoModal();
      out = dlg.fnGetValues();
    });
    return result;
  }
};

}  // namespace

TEST(OptionAnswer, ReadsTheFiveFieldsAsTheMovieSendsThem) {
  struct Case {
    const char16_t* args;
    CqOptionValues values;
  } cases[] = {
      {u"TRUE,False,2,10,true", {true, false, 2, 10, true}},
      // Too short: the fields without a comma stay empty and the rest is
      // read as the last value.
      {u"true,false", {true, false, 0, 0, false}},
      {u"true,true", {true, false, 0, 0, true}},
      {u"", {false, false, 0, 0, false}},
      // The movie answers "true", not the "1" it was given.
      {u"1,1,1,3,1", {false, false, 1, 3, false}},
      {u"tRuE,true, 0,x5,TRUE", {true, true, 0, 0, true}},
      {u"true,true,-1,+30,true ", {true, true, -1, 30, false}},
      {u"true,true,1,99999999999999,true", {true, true, 1, 2147483647, true}},
      // More commas: the rest holds them all and is no "true".
      {u"true,true,1,3,true,true", {true, true, 1, 3, false}},
  };
  for (const Case& c : cases) {
    const CqOptionValues got = CqOption::fnParseOkAnswer(c.args);
    EXPECT_EQ(got, c.values) << std::string(c.args, c.args + std::char_traits<char16_t>::length(c.args));
  }
}

TEST(OptionAnswer, TheOptionTextListsTheFiveValues) {
  EXPECT_EQ(CqOption::fnBuildOptionText({}), u"1,1,1,3,1");
  EXPECT_EQ(CqOption::fnBuildOptionText({false, true, 2, 30, false}), u"0,1,2,30,0");
}

TEST_F(FlashDialogs, TheOptionsMovieReadsTheCommandFileAndAnswersOk) {
  CqOptionValues out;
  EXPECT_EQ(fnRunOptions("option_ok", {}, out), IDOK);
  EXPECT_EQ(out, (CqOptionValues{true, false, 2, 10, true}));
  // The file the movie read: the byte-order mark, "command=" and the text,
  // UTF-16 little-endian without terminator.
  const std::u16string expected = u"\uFEFFcommand=1,1,1,3,1";
  std::string bytes;
  for (char16_t c : expected) bytes += char(c & 0xFF), bytes += char(c >> 8);
  EXPECT_EQ(fnReadTestFile(fs::path(theApp.fnGetFilePath(kFileCommand))), bytes);
}

TEST_F(FlashDialogs, TheOptionsMovieCancels) {
  CqOptionValues out;
  EXPECT_EQ(fnRunOptions("option_cancel", {false, true, 0, 30, false}, out), IDCANCEL);
  EXPECT_EQ(out, (CqOptionValues{false, true, 0, 30, false}));
}

TEST_F(FlashDialogs, TheDataMoveNoticeEndsOnItsMoviesExit) {
  intptr_t result = 0;
  fnRunScript(kData / "movedata.script", kData / "movedata.golden", [&] {
    CqUpdateMessageBox notice(nullptr);
    notice.m_strMoviePath = theApp.fnGetPath(kPathMovies) + u"MoveData.tv";
    result = notice.DoModal();
  });
  EXPECT_EQ(result, IDOK);
}
