// Two copies of the program: the first runs under the console driver, a
// second one started with a book hands the book over and ends; one started
// without a book just ends. The browser add-on reaches the first copy the
// same way, and exchange files go the same road. Also the command line's
// --help and --version.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ScratchFolder.h"
#include "TestPeers.h"
#include "Waiting.h"
#include "platform/EventLoop.h"
#include "platform/Registry.h"
#include "platform/RunningCopies.h"

namespace {

std::optional<std::u16string> fnHandedPath() {
  CqRegKey key;
  if (!key.fnOpen(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer\\BHOFilePath")) return std::nullopt;
  return key.fnQueryString(u"Path");
}

class RunningCopies : public ::testing::Test {
 protected:
  RunningCopies() { setenv("TAMSO_OPEN_COMMAND", "true", 1); }
  ~RunningCopies() override { unsetenv("TAMSO_OPEN_COMMAND"); }
  CqScratchFolder m_scratch;
};

}  // namespace

TEST_F(RunningCopies, ASecondCopyHandsItsBookToTheFirstAndEnds) {
  CqChild first({TAMSO_BINARY, "--drive"});
  ASSERT_TRUE(first.fnWaitFor("dialog CqTamsoViewerDlg open")) << first.fnGetOutput();

  // Without a book the second copy ends at once and hands nothing over.
  CqChild idle({TAMSO_BINARY});
  EXPECT_EQ(idle.fnWait(), 0);
  EXPECT_EQ(fnHandedPath(), std::nullopt);

  fnWriteTestFile(m_scratch / "books/Book One.tmb", "package");
  const std::string relative = "../" + m_scratch.fnPath().filename().string() + "/books/./Book One.tmb";
  const std::string cwd = m_scratch.fnPath().parent_path().string() + "/" + m_scratch.fnPath().filename().string();
  CqChild second({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", cwd, TAMSO_BINARY, relative});
  // The first copy takes the file for a package and refuses it: the
  // installer's message, two boxes and the path. The second copy ends once
  // the first has handled its message.
  ASSERT_TRUE(first.fnWaitFor("Please download it again!")) << first.fnGetOutput();
  first.fnWrite("fs 1019 MN_EXIT");
  ASSERT_TRUE(first.fnWaitFor("box open Tamso ERROR5")) << first.fnGetOutput();
  first.fnWrite("box ok");
  ASSERT_TRUE(first.fnWaitFor("IDS_NOT_CORRECT_TMB 4")) << first.fnGetOutput();
  first.fnWrite("box ok");
  ASSERT_TRUE(first.fnWaitFor("Book One.tmb : is not correct tamso file")) << first.fnGetOutput();
  first.fnWrite("fs 1019 MN_EXIT");
  EXPECT_EQ(second.fnWait(), 0);
  EXPECT_EQ(fnHandedPath(), (m_scratch / "books/Book One.tmb").u16string());
  EXPECT_EQ(fnReadTestFile(m_scratch / "books/Book One.tmb"), "package");

  first.fnWrite("fs 1040 MN_EXIT");
  EXPECT_EQ(first.fnWait(), 0) << first.fnGetOutput();
  EXPECT_NE(first.fnGetOutput().find("dialog CqTamsoViewerDlg end"), std::string::npos);
}

TEST_F(RunningCopies, HandedOverBooksReachTheLibraryOfTheFirstCopy) {
  CqNginxPeer nginx(m_scratch / "nginx");
  ASSERT_TRUE(nginx.fnStart());
  const std::string maker = std::string(TAMSO_TEST_DATA) + "/handoffs/make_books.py";
  // The book opens once it is in: its id is of the store's form.
  const std::string id = "c9a646d3-9c61-4cb7-bfcd-ee2522c8f633";
  const std::filesystem::path served = nginx.fnRoot() / "books" / (id + ".tmb");
  const std::string address = nginx.fnHttpsUrl("/books/" + id + ".tmb");
  ASSERT_EQ(std::system(("python3 '" + maker + "' package '" + served.string() + "' " + id +
                         " 'From the Store' --readable").c_str()),
            0);
  setenv("TAMSO_CA_BUNDLE", nginx.fnCertificates().m_caCert.c_str(), 1);
  CqChild first({TAMSO_BINARY, "--drive"});
  unsetenv("TAMSO_CA_BUNDLE");
  ASSERT_TRUE(first.fnWaitFor("dialog CqTamsoViewerDlg open")) << first.fnGetOutput();
  const std::filesystem::path shelf = m_scratch / "documents/Tamso/Bookshelf";

  // A .tme book named on a second copy's command line.
  fnWriteTestFile(m_scratch / "books/Notes.tme", "tme book");
  CqChild second({TAMSO_BINARY, (m_scratch / "books/Notes.tme").string()});
  EXPECT_EQ(second.fnWait(), 0);
  EXPECT_TRUE(first.fnWaitFor("fnLoadBookshelf")) << first.fnGetOutput();
  EXPECT_EQ(fnReadTestFile(shelf / "notes.tme"), "tme book");

  // The browser add-on leaves the address in BHOURL.dat and sends 32776.
  ASSERT_EQ(std::system(("python3 '" + maker + "' bhourl '" + (m_scratch / "program/BHOURL.dat").string() + "' '" +
                         address + "'").c_str()),
            0);
  const auto running = CqRemoteWindow::fnFind(u"TamsoViewer");
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->fnSendMessage(WM_COMMAND, fnMakeWParam(32776, 0), 0));
  EXPECT_TRUE(first.fnWaitFor("movie 1039 play MagLoader")) << first.fnGetOutput();
  EXPECT_EQ(fnReadTestFile(shelf / (id + ".tmb")), fnReadTestFile(served));
  EXPECT_EQ(fnReadTestFile(shelf / (id + "_Big.tmb")), "cover of " + id);

  // The open book's drawings, notes and voice notes, exported by another
  // installation, named on a second copy's command line one by one.
  // One drawing, "</" on page 3, as the drawing list writes it.
  const std::string drawings = std::string("\x01\0\0\0", 4) + std::string("\xff\xfe\xff\x01" "3\0", 6) +
                               std::string("\xff\xfe\xff\x02" "<\0/\0", 8);
  const std::string notes(4, '\0'), voice = "FWS\x0a voice notes";
  fnWriteTestFile(m_scratch / "books/x.drw", drawings);
  fnWriteTestFile(m_scratch / "books/x.txd", notes);
  fnWriteTestFile(m_scratch / "books/x.vrf", voice);
  // The annotations reopen their book, whose sign-in finds no service.
  struct Handed {
    std::string kind, parts;
    bool reopens;
  };
  for (const Handed& handed : {Handed{"tmbn", "x.drw' 'books/x.txd", true}, Handed{"tmbv", "x.vrf", false}}) {
    const std::string& kind = handed.kind;
    const std::string& parts = handed.parts;
    const std::filesystem::path out = m_scratch / ("books/Notes." + kind);
    ASSERT_EQ(std::system(("cd '" + m_scratch.fnPath().string() + "' && python3 '" + maker + "' " + kind + " '" +
                           out.string() + "' " + id + " 'books/" + parts + "'")
                              .c_str()),
              0);
    const size_t from = first.fnGetOutput().size();
    // The second copy ends once the first has taken the file, boxes
    // answered.
    CqChild another({TAMSO_BINARY, out.string()});
    if (handed.reopens) {
      EXPECT_TRUE(first.fnWaitFor("dialog CqErrorMeaasgeBox open", from)) << first.fnGetOutput();
      first.fnWrite("fs 1019 MN_EXIT");
    }
    EXPECT_TRUE(first.fnWaitFor("box open Tamso \"Import Success\" ok", from)) << first.fnGetOutput();
    first.fnWrite("box ok");
    EXPECT_EQ(another.fnWait(), 0);
  }
  EXPECT_EQ(fnReadTestFile(shelf / (id + ".drw")), drawings);
  EXPECT_EQ(fnReadTestFile(shelf / (id + ".txd")), notes);
  EXPECT_EQ(fnReadTestFile(shelf / (id + ".vrf")), voice);

  first.fnWrite("fs 1040 MN_EXIT");
  EXPECT_EQ(first.fnWait(), 0) << first.fnGetOutput();
}

TEST_F(RunningCopies, TheCommandLineExplainsItself) {
  CqChild help({TAMSO_BINARY, "--help"});
  EXPECT_TRUE(help.fnWaitFor("--drive"));
  EXPECT_EQ(help.fnWait(), 0);
  for (const char* word : {"Service", "BHOURL", "book", "--test-clock"})
    EXPECT_NE(help.fnGetOutput().find(word), std::string::npos) << word;
  // Where it keeps what: each folder's setting and the folder it chooses
  // now, made or not; asking makes none of them.
  for (const auto& [setting, folder] : {std::pair{"TAMSO_DOCUMENTS_DIR", "documents"}, {"TAMSO_PROGRAM_DIR", "program"},
                                        {"TAMSO_WINDOWS_DIR", "windows"}, {"TAMSO_TEMP_DIR", "temp"},
                                        {"TAMSO_STATE_DIR", "state"}}) {
    const std::string& out = help.fnGetOutput();
    const size_t at = out.find(std::string("\n  ") + setting + " ");
    ASSERT_NE(at, std::string::npos) << setting;
    const size_t start = out.find_first_not_of(' ', at + 3 + std::strlen(setting));
    EXPECT_EQ(out.substr(start, out.find('\n', start) - start), (m_scratch / folder).string());
    EXPECT_FALSE(std::filesystem::exists(m_scratch / folder)) << folder;
  }
  CqChild version({TAMSO_BINARY, "--version"});
  EXPECT_TRUE(version.fnWaitFor("TamsoViewer 3.1.8"));
  EXPECT_EQ(version.fnWait(), 0);
}
