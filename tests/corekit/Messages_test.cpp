/*
 * Checks the message functions: q32ShowMsg for library messages (the negative ids here) and
 * application ids, q32ShowMsgStr, q32ShowSysMsg and DllGetVersion. A scoped responder catches each
 * box, records its UTF-8 text and type, and answers at once; without one, the platform records the
 * shown boxes and the call returns the box's safe answer. The tests check that library messages
 * replace the caller's button and icon flags, that %s arguments are substituted and cut to the
 * room left, and that application strings come from the module passed or the one registered with
 * q32SetAppModule.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "corekit/Corekit.h"
#include "platform/MessageBox.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

// Records every box shown and answers with a fixed button.
class CqBoxRecorder {
 public:
  // One recorded box: its text converted from UTF-16, and the full type flags it was shown with.
  struct Box {
    std::string text;
    UINT type;
  };
  // The callback captures this and writes to m_boxes, so m_boxes is declared before m_responder:
  // members are built in declaration order and destroyed in reverse, keeping the vector alive
  // while the responder can still call back.
  explicit CqBoxRecorder(int answer = IDOK)
      : m_responder(fnAnswerAtOnce([this, answer](const CqMessageBox& box) {
          m_boxes.push_back({fnUtf16ToUtf8(box.fnGetText()), box.fnGetType()});
          return answer;
        })) {}
  const std::vector<Box>& fnBoxes() const { return m_boxes; }
  // Uses back() on the vector, so it may only be called after at least one box has been recorded.
  const Box& fnLast() const { return m_boxes.back(); }

 private:
  std::vector<Box> m_boxes;
  CqScopedMessageBoxResponder m_responder;
};

// Application string table: ids 1 to 3 give texts and any other id gives null, which the later
// tests expect to show as an empty message.
const char* fnAppStrings(unsigned id) {
  static const std::string long300(300, 'f');
  switch (id) {
    case 1: return "Delete [%s] from [%s]?";
    case 2: return "Odd %n %x %d [%s] 100%%";
    case 3: return long300.c_str();
    default: return nullptr;
  }
}
const CqModuleStrings g_app{&fnAppStrings};

TEST(Messages, LibraryMessagesFixTheirButtonsIconsAndArguments) {
  struct Case {
    int id;
    const char* first;
    const char* second;
    std::string text;
    UINT type;
  };
  // Every call passes MB_OKCANCEL | MB_ICONINFORMATION, yet each expected type is the message's
  // own; an argument the text does not use is ignored, and a null one leaves its %s as text, as in
  // -5.
  const Case cases[] = {
      {-105, "/x/a.txt", "ignored", "The file [/x/a.txt] already exists.\nDo you want to overwrite it?",
       MB_YESNO | MB_ICONEXCLAMATION},
      {-1, "ignored", "ignored", "Insufficient memory. Please close other programs\nto free up system resources.",
       MB_OK | MB_ICONHAND},
      {-8, "a", "b", "Unable to rename [a] to [b].", MB_OK | MB_ICONHAND},
      {-103, "1", "9", "This value must be between 1 and 9.", MB_OK | MB_ICONEXCLAMATION},
      {-100, nullptr, nullptr, "Insufficient disk space. Do you want to continue?", MB_YESNOCANCEL | MB_ICONHAND},
      {-200, "doc", nullptr, "Save changes to [doc] before closing?", MB_YESNOCANCEL | MB_ICONEXCLAMATION},
      {-7, "/f", nullptr, "Unable to open the file [/f] that is accessed by the other programs.", MB_OK | MB_ICONHAND},
      {-5, nullptr, nullptr, "Unable to save the file [%s].", MB_OK | MB_ICONHAND},
      {-50, "a", "b", "", MB_OK | MB_ICONHAND},  // an id without a string
  };
  for (const auto& c : cases) {
    CqBoxRecorder boxes(IDYES);
    // A box without a Yes button takes its safe answer instead.
    const int answer = (c.type & MB_TYPEMASK) == MB_OK ? IDOK : IDYES;
    EXPECT_EQ(q32ShowMsg(c.id, nullptr, c.first, c.second, MB_OKCANCEL | MB_ICONINFORMATION), answer);
    ASSERT_EQ(boxes.fnBoxes().size(), 1u);
    EXPECT_EQ(boxes.fnLast().text, c.text) << c.id;
    EXPECT_EQ(boxes.fnLast().type, c.type) << c.id;
  }
}

TEST(Messages, ArgumentsAreCutToTheRoomLeft) {
  CqBoxRecorder boxes;
  const std::string arg400(400, 'a');
  // The 400-byte argument is cut to 260 bytes; type 0 is replaced by the library message's own
  // type.
  q32ShowMsg(-3, nullptr, arg400.c_str(), nullptr, 0);
  EXPECT_EQ(boxes.fnLast().text, "Unable to open the file [" + std::string(260, 'a') + "].");

  // A text of 300 bytes leaves 220 for the first argument and none for the
  // second.
  const CqModuleStrings longFormat{[](unsigned) -> const char* {
    static const std::string text = std::string(296, 'f') + "%s%s";
    return text.c_str();
  }};
  // Id 7 is looked up in longFormat, which is passed directly.
  q32ShowMsg(7, &longFormat, arg400.c_str(), "second", 0);
  EXPECT_EQ(boxes.fnLast().text, std::string(296, 'f') + std::string(220, 'a'));

  // Never ends inside a UTF-8 character.
  std::string wide;
  // Each character is 3 bytes, 600 in all; a cut at 260 would fall inside the 87th character, so
  // 86 whole characters, 258 bytes, remain.
  for (int i = 0; i < 200; ++i) wide += "\xe6\x9b\xb8";
  q32ShowMsg(-3, nullptr, wide.c_str(), nullptr, 0);
  EXPECT_EQ(boxes.fnLast().text, "Unable to open the file [" + wide.substr(0, 258) + "].");
}

TEST(Messages, ApplicationStrings) {
  CqBoxRecorder boxes(IDNO);
  // The registration stays in force until it is reset to nullptr at the end of this test.
  q32SetAppModule(&g_app);
  // The responder answers IDNO and the box has a No button, so IDNO comes back; with no icon flag
  // given, the box gets MB_ICONEXCLAMATION.
  EXPECT_EQ(q32ShowMsg(1, nullptr, "x", "y", MB_YESNO), IDNO);
  EXPECT_EQ(boxes.fnLast().text, "Delete [x] from [y]?");
  EXPECT_EQ(boxes.fnLast().type, MB_YESNO | MB_ICONEXCLAMATION);
  // The module is passed directly and its own icon is kept; the missing second argument becomes
  // empty inside the brackets.
  q32ShowMsg(1, &g_app, "x", nullptr, MB_OK | MB_ICONHAND);
  EXPECT_EQ(boxes.fnLast().text, "Delete [x] from []?");
  EXPECT_EQ(boxes.fnLast().type, MB_OK | MB_ICONHAND);
  // Conversions other than %s are text, never read as formats.
  q32ShowMsg(2, nullptr, "s", nullptr, 0);
  EXPECT_EQ(boxes.fnLast().text, "Odd %n %x %d [s] 100%");
  // Without arguments the text is shown as it is.
  q32ShowMsg(2, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(boxes.fnLast().text, "Odd %n %x %d [%s] 100%%");
  q32SetAppModule(nullptr);
  // With no module registered, the application id finds no text, but a box is still shown with
  // empty text.
  q32ShowMsg(1, nullptr, "x", "y", 0);
  EXPECT_EQ(boxes.fnLast().text, "");
}

TEST(Messages, TextAndSystemMessages) {
  CqBoxRecorder boxes;
  // The text is shown as given, with no substitution, and gets an exclamation icon when none is
  // set.
  q32ShowMsgStr("plain %s", MB_OK);
  EXPECT_EQ(boxes.fnLast().text, "plain %s");
  EXPECT_EQ(boxes.fnLast().type, MB_OK | MB_ICONEXCLAMATION);
  q32ShowMsgStr("q", MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(boxes.fnLast().type, MB_YESNO | MB_ICONQUESTION);

  // The system's text for the code, or for the thread's last error.
  fnSetLastError(0);
  // Code 0 reads the thread's last error, which is also 0, so no box is shown and the count stays
  // at two.
  q32ShowSysMsg(0);
  EXPECT_EQ(boxes.fnBoxes().size(), 2u);
  // System messages get plain MB_OK with no icon, and the text keeps the system's trailing CRLF.
  q32ShowSysMsg(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(boxes.fnLast().text, "The system cannot find the file specified.\r\n");
  EXPECT_EQ(boxes.fnLast().type, MB_OK);
  fnSetLastError(ERROR_ACCESS_DENIED);
  q32ShowSysMsg(0);
  EXPECT_EQ(boxes.fnLast().text, "Access is denied.\r\n");
}

TEST(Messages, NobodyToAnswerGivesTheSafeAnswer) {
  // No responder is installed here; the platform's record of shown boxes is cleared first, so the
  // indices start at 0.
  fnClearShownMessageBoxes();
  // Safe answers: No for a Yes/No box, Cancel for Yes/No/Cancel, OK for an OK box.
  EXPECT_EQ(q32ShowMsg(-105, nullptr, "f", nullptr, 0), IDNO);
  EXPECT_EQ(q32ShowMsg(-100, nullptr, nullptr, nullptr, 0), IDCANCEL);
  EXPECT_EQ(q32ShowMsg(-1, nullptr, nullptr, nullptr, 0), IDOK);
  const auto shown = fnGetShownMessageBoxes();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].m_strText, u"Insufficient memory. Please close other programs\nto free up system resources.");
  EXPECT_EQ(shown[2].m_strCaption, fnGetAppName());
}

TEST(Messages, DllGetVersion) {
  DLLVERSIONINFO info{};
  // A size of 20 is accepted; the call then sets cbSize to 0 and overwrites the build number 77
  // with 0.
  info.cbSize = 20;
  info.dwBuildNumber = 77;
  EXPECT_EQ(DllGetVersion(&info), S_OK);
  EXPECT_EQ(info.cbSize, 0u);
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 0u);
  EXPECT_EQ(info.dwPlatformID, 1u);
  // A null pointer or a size of 8 is refused with E_FAIL.
  EXPECT_EQ(DllGetVersion(nullptr), E_FAIL);
  info.cbSize = 8;
  EXPECT_EQ(DllGetVersion(&info), E_FAIL);
}

}  // namespace
