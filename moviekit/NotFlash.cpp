/*
 * Shows the "Not flash" message box through the platform helper.
 */
#include "NotFlash.h"

#include "platform/MessageBox.h"

void fnShowNotFlash() { fnMessageBox(u"Not flash"); }
