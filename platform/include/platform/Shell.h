// Opening addresses and files with the user's programs.
//
// Only two kinds of target are ever opened: an http:// or https:// address
// (with a host, without blanks or control characters) and a file or folder
// that exists. Anything else (another scheme, a missing file) is refused and
// nothing runs. A file is handed over by its absolute path, so it can never
// be taken for an option of the program that opens it.
//
// Programs run without a shell, with their arguments as a vector
// (posix_spawnp); the call does not wait for them, and the ended process is
// collected in the background. The opener is TAMSO_OPEN_COMMAND when set (a
// program name or path), else "xdg-open". While a driver runs (Driver.h)
// nothing is started: each call is a line ("shell open <target>"), with
// " refused" when the target would be refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Opens the target with the user's default program. False when the target
// is refused or the opener could not be started.
bool fnShellOpen(std::u16string_view target);

// Opens the target with the given program (for example the default
// browser's executable), as [program, target]. The same checks apply to the
// target; the program must be an absolute path to an executable file.
bool fnShellOpenWith(const std::filesystem::path& program, std::u16string_view target);

// The argument vector fnShellOpen would run for the target, or nothing when
// the target is refused.
std::optional<std::vector<std::string>> fnShellOpenCommand(std::u16string_view target);
