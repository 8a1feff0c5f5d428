#include "platform/Shell.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/Driver.h"
#include "platform/Text.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

bool fnStartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && fnEqualNoCase(s.substr(0, prefix.size()), prefix);
}

// The text to hand over: a checked address as it is, an existing file by its
// absolute path; nothing for anything else.
std::optional<std::string> fnCheckedTarget(std::u16string_view target) {
  // A text that does not convert whole (an unpaired surrogate) names nothing.
  const std::string utf8 = fnUtf16ToUtf8(target);
  if (fnUtf8ToUtf16(utf8) != target) return std::nullopt;
  for (std::u16string_view scheme : {std::u16string_view(u"http://"), std::u16string_view(u"https://")}) {
    if (!fnStartsWithNoCase(target, scheme)) continue;
    const std::u16string_view rest = target.substr(scheme.size());
    if (rest.empty() || rest[0] == u'/') return std::nullopt;  // no host
    for (char16_t c : target)
      if (c <= 0x20 || c == 0x7F) return std::nullopt;
    return utf8;
  }
  if (target.empty() || target.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  std::error_code ec;
  const fs::path path = fs::absolute(fs::path(utf8), ec);
  if (ec || !fs::exists(path, ec)) return std::nullopt;
  return path.lexically_normal().string();
}

bool fnSpawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  // The opener usually hands over and ends at once; nobody waits for it.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::string fnOpener() {
  const char* v = std::getenv("TAMSO_OPEN_COMMAND");
  return v && *v ? std::string(v) : std::string("xdg-open");
}

}  // namespace

std::optional<std::vector<std::string>> fnShellOpenCommand(std::u16string_view target) {
  auto checked = fnCheckedTarget(target);
  if (!checked) return std::nullopt;
  return std::vector<std::string>{fnOpener(), *checked};
}

bool fnShellOpen(std::u16string_view target) {
  auto command = fnShellOpenCommand(target);
  if (CqDriver::fnGetActive()) {
    // The driver stands in for the user's programs: the call is a line.
    CqDriver::fnTrace("shell open " + fnDriverQuote(CqDriver::fnFolderText(target)) + (command ? "" : " refused"));
    return command.has_value();
  }
  return command && fnSpawn(*command);
}

bool fnShellOpenWith(const fs::path& program, std::u16string_view target) {
  auto checked = fnCheckedTarget(target);
  const bool ok =
      checked && program.is_absolute() && ::access(program.c_str(), X_OK) == 0 && !fs::is_directory(program);
  if (CqDriver::fnGetActive()) {
    CqDriver::fnTrace("shell openwith " + fnDriverQuote(CqDriver::fnFolderText(fnUtf8ToUtf16(program.string()))) + " " +
                      fnDriverQuote(CqDriver::fnFolderText(target)) + (ok ? "" : " refused"));
    return ok;
  }
  return ok && fnSpawn({program.string(), *checked});
}
