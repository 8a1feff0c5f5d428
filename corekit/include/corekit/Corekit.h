// The library's free functions: messages, version, process-wide objects and
// the dump window.
#pragma once

#include "corekit/DisplayProperty.h"
#include "corekit/VMPolicy.h"
#include "corekit/WinTypes.h"

// The library's free functions are exported under their plain names.
extern "C" {

// Shows a message box and returns its result (IDOK, IDYES, ...). Types and
// results are the platform layer's MB_... and ID... values; the box is the
// platform's, with the application's name as its caption.
// A negative id selects one of the library's messages (string 10000 + id):
// its buttons, icon and arguments are fixed by the message and `type` is not
// used (-1 out of memory, -5 cannot save [%s], -7 file in use [%s], ...).
// An id of 0 or more loads the string from `module`, or from the
// application's module (q32SetAppModule) when null; the box is `type` with
// its icon bits defaulting to MB_ICONEXCLAMATION, and both arguments are
// used. Arguments fill the "%s" of the text, each cut so that the whole
// stays within 520 bytes (at most 260 each); a null argument leaves the text
// unformatted.
int q32ShowMsg(int id, HINSTANCE module, const char* first, const char* second, UINT type);
// Shows a text as it is; the icon defaults to MB_ICONEXCLAMATION.
int q32ShowMsgStr(const char* text, UINT type);
// Shows the system's text for an error number (0: the thread's errno; when
// that is 0 too nothing is shown) in an OK box without icon.
void q32ShowSysMsg(DWORD error);

// The library's own module handle, and the application's module from which
// q32ShowMsg loads strings of ids 0 and above (null: none).
HINSTANCE q32GetModule();
void q32SetAppModule(HINSTANCE module);

// Fills `info` (cbSize set to at least sizeof(DLLVERSIONINFO)) with the
// library's version 5.0; E_FAIL for a null or too small structure.
HRESULT DllGetVersion(DLLVERSIONINFO* info);

// Creates and shows the dump window once; true when it exists afterwards.
bool q32CreateDumpWnd();
// Destroys the dump window when it exists.
void q32DestroyDumpWnd();

}  // extern "C"
