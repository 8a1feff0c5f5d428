/*
 * Checks CqDumpBin, a growing text buffer: line-end conversion, number formatting, hex dumps,
 * growth and flushing to a file. Further tests cover how CqErrCallback copies and cuts its texts
 * and how the dump window behaves. The window is created once from the DumpWnd section of Rmq.cfg,
 * shows the whole text of each stream while open, writes its layout and choices back on close and
 * saves its text through a save dialog that the tests answer with a handler. The float format is
 * shared by all buffers, so tests that change it restore it.
 */
#include "corekit/Dump.h"

#include <gtest/gtest.h>

#include <string>

#include "../../corekit/DumpWnd.h"
#include "ScratchFolder.h"
#include "corekit/Corekit.h"
#include "platform/Exceptions.h"
#include "platform/Menu.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

std::string fnText(const CqDumpBin& d) { return std::string(d.fnGetText(), d.fnGetLength()); }

// Restores the shared float format.
struct CqFloatFormatGuard {
  // Restores the default format, under which 2.5 prints as 2.50, so later tests are unaffected.
  ~CqFloatFormatGuard() { CqDumpBin::fnSetFloatFormat("%.02f"); }
};

TEST(DumpBin, LineEndsAndNumbers) {
  CqFloatFormatGuard guard;
  CqDumpBin d;
  d << "a\nb";
  EXPECT_EQ(fnText(d), "a\r\nb");
  d << "" << static_cast<const char*>(nullptr);
  EXPECT_EQ(fnText(d), "a\r\nb");
  d.fnClear();
  // A CR before the LF is not looked at, so CR LF becomes CR CR LF.
  d << "x\r\ny";
  EXPECT_EQ(fnText(d), "x\r\r\ny");
  d.fnClear();
  d << 255u << " " << -5L << " " << 7ul << " " << static_cast<unsigned char>(200) << " "
    << static_cast<unsigned short>(65535) << " " << -12 << " " << 2.5 << " " << 1.25f;
  // Only unsigned int prints in hex; the other integer types print in decimal and floating values
  // use the default two decimals.
  EXPECT_EQ(fnText(d), "0xFF -5 7 200 65535 -12 2.50 1.25");

  struct Format {
    const char* format;
    bool taken;
    const char* shows;  // 2.5 in the format in force afterwards
  };
  // Accepted formats hold one float conversion, with %% allowed as text. %s, %n, two conversions,
  // precision 1000, a * width, the l modifier, a 16-character format and an empty one are refused,
  // and a refused format leaves the last accepted one in force.
  const Format formats[] = {
      {"%.3e", true, "2.500e+00"}, {"[%8.1f]", true, "[     2.5]"}, {"%s", false, "[     2.5]"},
      {"%n", false, "[     2.5]"},  {"%f%f", false, "[     2.5]"},  {"%.1000f", false, "[     2.5]"},
      {"%*f", false, "[     2.5]"}, {"%lf", false, "[     2.5]"},   {"0123456789abcd%f", false, "[     2.5]"},
      {"", false, "[     2.5]"},    {"%g %%", true, "2.5 %"},
  };
  for (const auto& f : formats) {
    EXPECT_EQ(CqDumpBin::fnSetFloatFormat(f.format), f.taken) << f.format;
    CqDumpBin e;
    e << 2.5;
    EXPECT_EQ(fnText(e), f.shows) << f.format;
  }
  EXPECT_FALSE(CqDumpBin::fnSetFloatFormat(nullptr));
}

TEST(DumpBin, HexDump) {
  const unsigned char bytes[5] = {0, 1, 0xAB, 3, 0xFF};
  CqDumpBin d;
  d.fnHexDump(nullptr, bytes, 5, 4);
  // With no prefix, each line holds up to the given count of bytes, each a space and two uppercase
  // hex digits, ended by CRLF; a short last line is kept.
  EXPECT_EQ(fnText(d), " 00 01 AB 03\r\n FF\r\n");
  d.fnClear();
  d.fnHexDump(nullptr, bytes, 4, 4);
  EXPECT_EQ(fnText(d), " 00 01 AB 03\r\n");
  d.fnClear();
  // Zero bytes give no output, even with a prefix.
  d.fnHexDump("", bytes, 0, 4);
  EXPECT_EQ(fnText(d), "");

  char expected[64];
  std::snprintf(expected, sizeof expected, "%08jX: 00 01\r\n%08jX: AB\r\n",
                static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(bytes)),
                static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(bytes + 2)));
  // A prefix holding one integer conversion is filled with each line's address: bytes, then bytes
  // + 2.
  d.fnHexDump("%08X:", bytes, 3, 2);
  EXPECT_EQ(fnText(d), expected);

  // Prefixes that are not one integer conversion are text.
  d.fnClear();
  d.fnHexDump("%s%n 100%%", bytes, 1, 2);
  // %s and %n stay as written, while %% collapses to one %.
  EXPECT_EQ(fnText(d), "%s%n 100% 00\r\n");
  d.fnClear();
  // %p counts as one conversion and prints the address as the platform's %p does.
  d.fnHexDump("%p|", bytes, 1, 2);
  char pointer[32];
  std::snprintf(pointer, sizeof pointer, "%p| 00\r\n", static_cast<const void*>(bytes));
  EXPECT_EQ(fnText(d), pointer);
  // A long prefix is cut to 111 bytes.
  d.fnClear();
  const std::string longPrefix(300, 'p');
  d.fnHexDump(longPrefix.c_str(), bytes, 1, 1);
  EXPECT_EQ(fnText(d), std::string(111, 'p') + " 00\r\n");
}

TEST(DumpBin, BufferGrowth) {
  CqDumpBin d;
  const std::string big(2000, 'x');
  d << big.c_str();
  // A large first write raises the capacity to at least the text length plus one.
  EXPECT_GE(d.fnGetCapacity(), 2001u);
  EXPECT_EQ(d.fnGetLength(), 2000u);

  CqDumpBin g;
  g << std::string(10, 'a').c_str();
  EXPECT_EQ(g.fnGetCapacity(), 1024u);
  g << std::string(1020, 'b').c_str();
  // 1030 bytes no longer fit in 1024, so the capacity becomes the old 1024 plus 102 plus the 1020
  // appended, 2146.
  EXPECT_EQ(g.fnGetCapacity(), 1024u + 102u + 1020u);
  EXPECT_EQ(g.fnGetLength(), 1030u);
  EXPECT_EQ(fnText(g), std::string(10, 'a') + std::string(1020, 'b'));
}

TEST(DumpBin, FlushWritesTheText) {
  CqScratchFolder scratch;
  CqDumpBin d;
  d.fnFlush((scratch / "none.txt").c_str());
  EXPECT_FALSE(std::filesystem::exists(scratch / "none.txt"));
  d << "line\n";
  fnWriteTestFile(scratch / "out.txt", "older and longer content");
  // The older, longer content is replaced whole, not overwritten in part.
  d.fnFlush((scratch / "out.txt").c_str());
  EXPECT_EQ(fnReadTestFile(scratch / "out.txt"), "line\r\n");
  // A folder that does not exist makes fnFlush throw.
  EXPECT_THROW(d.fnFlush((scratch / "missing" / "out.txt").c_str()), CqFileException);
}

// A concrete record whose fnReport does nothing, so that records can be built and copied.
class CqTestRecord : public CqErrCallback {
 public:
  using CqErrCallback::CqErrCallback;
  void fnReport() override {}
};

TEST(ErrCallback, CopiesAndCutsItsTexts) {
  CqTestRecord empty;
  EXPECT_FALSE(empty.fnGotMsg());
  EXPECT_STREQ(empty.m_szArg1, "");
  const std::string longText(300, 'z');
  // A negative id still counts as a message; the 300-character second text is cut to 260.
  CqTestRecord full(-5, q32GetModule(), "first", longText.c_str());
  EXPECT_TRUE(full.fnGotMsg());
  EXPECT_STREQ(full.m_szArg1, "first");
  EXPECT_EQ(std::string(full.m_szArg2), std::string(260, 'z'));
  CqTestRecord copy(full);
  EXPECT_EQ(copy.m_nMsgId, -5);
  EXPECT_EQ(copy.m_hModule, q32GetModule());
  EXPECT_STREQ(copy.m_szArg1, "first");
  // A null text is stored as an empty string.
  copy = CqTestRecord(3, nullptr, "", nullptr);
  EXPECT_STREQ(copy.m_szArg1, "");
  EXPECT_STREQ(copy.m_szArg2, "");
  EXPECT_EQ(copy.m_nMsgId, 3);
}

// The dump window, with the save dialog answered by the test.
class DumpWindow : public testing::Test {
 protected:
  // Destroying the window and removing both handlers keeps one test's window and answers out of
  // the next.
  void TearDown() override {
    q32DestroyDumpWnd();
    fnSetSaveDialogHandler(nullptr);
    fnSetMessageBoxResponder(nullptr);
  }
  CqScratchFolder m_scratch;
};

TEST_F(DumpWindow, CreatedOnceWithTheStoredLayout) {
  // The rectangle comes from the first four layout numbers.
  fnWriteTestFile(m_scratch / "windows" / "Rmq.cfg", "[DumpWnd]\nLayout=10,20,410,320,99\nPrefDir=/data\n");
  EXPECT_TRUE(q32CreateDumpWnd());
  CqDumpWnd* wnd = fnGetDumpWnd();
  ASSERT_NE(wnd, nullptr);
  EXPECT_TRUE(q32CreateDumpWnd());
  EXPECT_EQ(fnGetDumpWnd(), wnd);
  EXPECT_EQ(wnd->fnGetWindowText(), u"Dump Window");
  EXPECT_TRUE(wnd->fnIsWindowVisible());
  EXPECT_EQ(wnd->fnGetWindowRect(), (CqRect{10, 20, 410, 320}));
  EXPECT_TRUE(wnd->fnGetExStyle() & WS_EX_TOPMOST);  // "OnTop" missing
  EXPECT_TRUE(wnd->fnGetEdit().fnIsCreated());
  EXPECT_TRUE(wnd->fnGetStatusBar().fnIsCreated());
  EXPECT_EQ(wnd->fnGetStatusBar().fnGetWindowText(), u"Ready");
  EXPECT_EQ(wnd->fnGetPrefDir(), "/data");
  // Its commands at the top of the window's system menu, the platform's
  // items below.
  CqMenu* menu = fnGetSystemMenu(*wnd);
  ASSERT_NE(menu, nullptr);
  ASSERT_GE(menu->GetMenuItemCount(), 4);
  EXPECT_EQ(menu->GetMenuItemID(0), unsigned{CqDumpWnd::kCmdSave});
  EXPECT_EQ(menu->GetMenuString(0, MF_BYPOSITION), u"Sa&ve...");
  EXPECT_EQ(CqDumpWnd::fnGetCommandPrompt(CqDumpWnd::kCmdSave), "Save the content of this window");
  EXPECT_EQ(menu->GetMenuString(CqDumpWnd::kCmdOnTop, MF_BYCOMMAND), u"Al&ways On Top");
  EXPECT_TRUE(menu->GetMenuState(CqDumpWnd::kCmdOnTop, MF_BYCOMMAND) & MF_CHECKED);
  // The separator at position 2 ends the window's own items.
  EXPECT_TRUE(menu->GetMenuState(2, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_EQ(menu->GetMenuItemID(menu->GetMenuItemCount() - 1), unsigned{SC_CLOSE});

  // Streams show their whole text in the window.
  CqDumpBin d;
  d << "one\n";
  d << "two";
  // The window shows the stream's whole text with converted line ends, not only the newest write.
  EXPECT_EQ(wnd->fnGetText(), "one\r\ntwo");
  d << "";
  EXPECT_EQ(wnd->fnGetText(), "one\r\ntwo");
  d.fnClear();
  EXPECT_EQ(wnd->fnGetText(), "");

  // The on-top command toggles: topmost is cleared and the menu item unchecked.
  wnd->fnSendMessage(WM_SYSCOMMAND, CqDumpWnd::kCmdOnTop);
  EXPECT_FALSE(wnd->fnGetExStyle() & WS_EX_TOPMOST);
  EXPECT_FALSE(fnGetSystemMenu(*wnd)->GetMenuState(CqDumpWnd::kCmdOnTop, MF_BYCOMMAND) & MF_CHECKED);

  // Closing saves the layout and the choices.
  wnd->fnMoveWindow(CqRect{5, 6, 105, 206});
  wnd->fnSendMessage(WM_CLOSE);
  EXPECT_EQ(fnGetDumpWnd(), nullptr);
  const std::string cfg = fnReadTestFile(m_scratch / "windows" / "Rmq.cfg");
  EXPECT_NE(cfg.find("Layout=5,6,105,206"), std::string::npos);
  EXPECT_NE(cfg.find("OnTop=0"), std::string::npos);
  EXPECT_NE(cfg.find("PrefDir=/data"), std::string::npos);

  // A new window reads back the saved rectangle and on-top choice.
  EXPECT_TRUE(q32CreateDumpWnd());
  EXPECT_FALSE(fnGetDumpWnd()->fnGetExStyle() & WS_EX_TOPMOST);
  EXPECT_EQ(fnGetDumpWnd()->fnGetWindowRect(), (CqRect{5, 6, 105, 206}));
  q32DestroyDumpWnd();
  EXPECT_EQ(fnGetDumpWnd(), nullptr);
}

TEST_F(DumpWindow, DamagedLayoutKeepsTheDefaultPlace) {
  const CqRect fallback{100, 100, 500, 400};
  struct Case {
    const char* layout;
    CqRect rect;
  };
  // A crossed or zero-width, short, non-numeric or empty layout gives the default place; only the
  // well-formed first case is taken.
  const Case cases[] = {
      {"7,8,57,108", {7, 8, 57, 108}},
      {"300,20,10,320", fallback},  // crossed
      {"10,20,10,320", fallback},   // no width
      {"10,20,410", fallback},      // no bottom
      {"abc", fallback},
      {"", fallback},
  };
  for (const auto& c : cases) {
    fnWriteTestFile(m_scratch / "windows" / "Rmq.cfg", std::string("[DumpWnd]\nOnTop=1\nLayout=") + c.layout + "\n");
    ASSERT_TRUE(q32CreateDumpWnd());
    CqDumpWnd* wnd = fnGetDumpWnd();
    EXPECT_EQ(wnd->fnGetWindowRect(), c.rect) << c.layout;
    // A captioned frame with a system menu and a thick frame; a read-only,
    // multi-line edit child with both scroll bars and a sunken edge.
    EXPECT_EQ(wnd->fnGetStyle() & 0x00FF0000u, 0x00CC0000u);
    EXPECT_EQ(wnd->fnGetEdit().fnGetStyle(), 0x503008C4u);
    EXPECT_EQ(wnd->fnGetEdit().fnGetExStyle() & 0x0200u, 0x0200u);
    q32DestroyDumpWnd();
  }
}

TEST_F(DumpWindow, SavesItsTextToAFile) {
  ASSERT_TRUE(q32CreateDumpWnd());
  CqDumpBin d;
  d << "dumped\n";
  std::string filterSeen, folderSeen;
  const std::string target = (m_scratch / "notes").string();
  fnSetSaveDialogHandler([&](const std::string& filter, const std::string& folder) {
    filterSeen = filter;
    folderSeen = folder;
    return std::optional<std::string>(target);
  });
  fnGetDumpWnd()->fnSendMessage(WM_SYSCOMMAND, CqDumpWnd::kCmdSave);
  // The filter is two NUL-terminated strings, 28 bytes in all; with no PrefDir stored the dialog
  // starts with an empty folder.
  EXPECT_EQ(filterSeen, std::string("Plain Text File (txt)\0*.txt\0", 28));
  EXPECT_EQ(folderSeen, "");
  // The window appends .txt to the chosen name and remembers its folder with a trailing slash.
  EXPECT_EQ(fnReadTestFile(target + ".txt"), "dumped\r\n");
  EXPECT_EQ(fnGetDumpWnd()->fnGetPrefDir(), m_scratch.fnPath().string() + "/");

  // A file that cannot be written shows "cannot save" with its path.
  std::vector<std::string> shown;
  // Records each message box's text and answers OK at once.
  CqScopedMessageBoxResponder responder(fnAnswerAtOnce([&](const CqMessageBox& box) {
    shown.push_back(fnUtf16ToUtf8(box.fnGetText()));
    return IDOK;
  }));
  const std::string bad = (m_scratch / "missing" / "x.txt").string();
  fnSetSaveDialogHandler([&](const std::string&, const std::string& folder) {
    folderSeen = folder;
    return std::optional<std::string>(bad);
  });
  fnGetDumpWnd()->fnSendMessage(WM_SYSCOMMAND, CqDumpWnd::kCmdSave);
  // The next dialog opens in the folder remembered from the last save.
  EXPECT_EQ(folderSeen, m_scratch.fnPath().string() + "/");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Unable to save the file [" + bad + "].");
  // A failed save shows one message and leaves the window open.
  EXPECT_NE(fnGetDumpWnd(), nullptr);

  // Cancelling writes nothing.
  fnSetSaveDialogHandler(nullptr);
  // A null handler acts as a cancelled dialog: nothing is written and no message appears.
  fnGetDumpWnd()->fnSendMessage(WM_SYSCOMMAND, CqDumpWnd::kCmdSave);
  EXPECT_EQ(shown.size(), 1u);
}

}  // namespace

namespace {

TEST(DumpWindowDeathTest, AnOpenWindowAtExitIsHarmless) {
  // The child creates the window, writes to it and exits without closing it; the exit code must
  // still be 0.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CqScratchFolder scratch;
  EXPECT_EXIT(
      {
        q32CreateDumpWnd();
        CqDumpBin d;
        d << "left open";
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
