/*
 * Checks which targets the shell opener accepts and how it starts a program. fnShellOpenCommand
 * returns an argument vector of xdg-open followed by the target, but only for well-formed http or
 * https addresses and for paths that exist. fnShellOpen refuses the same targets. With
 * TAMSO_OPEN_COMMAND set, the named program is run directly with the target as its single
 * argument, so no shell reinterprets the target.
 */
#include "platform/Shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ScratchFolder.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

TEST(Shell, OnlyWebAddressesAndExistingFilesAreOpened) {
  CqScratchFolder scratch;
  // Without the variable the opener is xdg-open, as the cases below expect.
  unsetenv("TAMSO_OPEN_COMMAND");
  const fs::path book = scratch / "Books" / "a b.epub";
  fnWriteTestFile(book, "x");
  // A file named like an option, for the relative-name check at the end.
  fnWriteTestFile(scratch / "-rf", "x");

  struct Case {
    std::u16string target;
    // nullopt marks a target that must be refused.
    std::optional<std::string> handedOver;
  } cases[] = {
      {u"http://www.example.com/flashplayer/", "http://www.example.com/flashplayer/"},
      {u"HTTPS://example.com/a?b=1&c=%20", "HTTPS://example.com/a?b=1&c=%20"},
      {book.u16string(), book.string()},
      {(scratch / "Books").u16string(), (scratch / "Books").string()},
      {u"ftp://example.com/x", std::nullopt},
      {u"javascript:alert(1)", std::nullopt},
      {u"file:///etc/passwd", std::nullopt},
      {u"tamso://home", std::nullopt},
      {u"http://", std::nullopt},
      {u"http:///etc/passwd", std::nullopt},
      {u"http:example.com", std::nullopt},
      {u"https://example.com/a b", std::nullopt},
      {u"https://example.com/\n--help", std::nullopt},
      {(scratch / "missing.tmb").u16string(), std::nullopt},
      {u"", std::nullopt},
      {u"https://example.com/" + std::u16string(1, char16_t(0xD800)), std::nullopt},  // unpaired surrogate
      {book.u16string() + std::u16string(1, char16_t(0xDC00)), std::nullopt},
  };
  for (const auto& c : cases) {
    auto command = fnShellOpenCommand(c.target);
    if (!c.handedOver) {
      EXPECT_FALSE(command) << fnUtf16ToUtf8(c.target);
      EXPECT_FALSE(fnShellOpen(c.target)) << fnUtf16ToUtf8(c.target);
      continue;
    }
    ASSERT_TRUE(command) << fnUtf16ToUtf8(c.target);
    EXPECT_EQ(*command, (std::vector<std::string>{"xdg-open", *c.handedOver}));
  }
  // A relative name goes over as an absolute path, never as an option.
  const fs::path old = fs::current_path();
  fs::current_path(scratch.fnPath());
  auto command = fnShellOpenCommand(u"-rf");
  fs::current_path(old);
  ASSERT_TRUE(command);
  EXPECT_EQ((*command)[1], (scratch / "-rf").string());
}

TEST(Shell, TheOpenerRunsWithTheTargetAsItsOnlyArgument) {
  CqScratchFolder scratch;
  // Reading the FIFO blocks until the opener has written to it, so the test waits for the child
  // without polling.
  const fs::path fifo = scratch / "args";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path opener = scratch / "opener";
  // The script writes its $0 and each of its arguments on a line of its own.
  fnWriteTestFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + fifo.string() + "'\n");
  ASSERT_EQ(chmod(opener.c_str(), 0700), 0);
  setenv("TAMSO_OPEN_COMMAND", opener.c_str(), 1);
  // A shell would act on the semicolon, ampersand, quotes and $( ), so seeing them arrive verbatim
  // shows that no shell was used.
  const std::u16string address = u"https://example.com/search?terms=a;b&x='$(id)'";
  const bool started = fnShellOpen(address);
  unsetenv("TAMSO_OPEN_COMMAND");
  ASSERT_TRUE(started);
  // Blocks until the opener writes; the text must arrive untouched by any shell.
  EXPECT_EQ(fnReadTestFile(fifo), opener.string() + "\n" + "https://example.com/search?terms=a;b&x='$(id)'\n");

  // The browser's own executable is run the same way.
  ASSERT_TRUE(fnShellOpenWith(opener, address));
  EXPECT_EQ(fnReadTestFile(fifo), opener.string() + "\n" + "https://example.com/search?terms=a;b&x='$(id)'\n");
  // A relative browser path, a missing browser and a non-web address are each refused.
  EXPECT_FALSE(fnShellOpenWith("relative/browser", address));
  EXPECT_FALSE(fnShellOpenWith(scratch / "missing-browser", address));
  EXPECT_FALSE(fnShellOpenWith(opener, u"ftp://example.com"));
}
