// The folders the program lives in.
//
// Every function returns an absolute path without a trailing separator and
// creates the folder if it does not exist. Each folder can be set by an
// environment variable, so tests and a second installation run apart:
//
//   documents folder   TAMSO_DOCUMENTS_DIR  else the XDG documents folder
//   program folder     TAMSO_PROGRAM_DIR    else $XDG_DATA_HOME/Tamso
//   Windows folder     TAMSO_WINDOWS_DIR    else $XDG_CONFIG_HOME/Tamso
//   temporary folder   TAMSO_TEMP_DIR       else $XDG_RUNTIME_DIR/tamso or
//                                           /tmp/tamso-<uid>
//
// The program folder and the Windows folder are per-user and writable: the
// program writes list files beside its movies, and the libraries keep their
// profile file (Rmq.cfg) and fonts in the Windows folder. The temporary
// folder is private to the user (mode 0700, owned by the user): predictable
// "~qd" names and the clean-up of "~qd*" only ever touch the program's own
// files.
#pragma once

#include <filesystem>

// Throws CqFileException(badPath) when the folder is not there and cannot
// be made (the user has no documents folder then).
std::filesystem::path fnGetDocumentsFolder();
std::filesystem::path fnGetProgramFolder();
std::filesystem::path fnGetWindowsFolder();
std::filesystem::path fnGetFontsFolder();  // the Windows folder's "Fonts"
// Checked on every call; throws CqFileException(accessDenied) when the
// folder is a link, someone else's, or cannot be made private.
std::filesystem::path fnGetTempFolder();
// Where the layer keeps its own state (registry store, running-copy slots):
// TAMSO_STATE_DIR else $XDG_STATE_HOME/tamso, closed to other users (mode
// 0700) like the temporary folder.
std::filesystem::path fnGetStateFolder();

// Drops the folders remembered so far, so the next call reads the
// environment again (tests switch folders between cases).
void fnResetFolders();
