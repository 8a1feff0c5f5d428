/*
 * Copies and clears the platform's record of shown message boxes for tests.
 */
#include "ShownBoxes.h"

#include "platform/MessageBox.h"

std::vector<std::u16string> fnShownBoxes() {
  std::vector<std::u16string> texts;
  for (const CqMessageBoxShown& box : fnGetShownMessageBoxes()) texts.push_back(box.m_strText);
  return texts;
}

void fnClearBoxes() { fnClearShownMessageBoxes(); }
