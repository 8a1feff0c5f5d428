// A document of the framework's document/view model, as far as the
// program's libraries use it: its modified flag.
#pragma once

class CqDocument {
 public:
  virtual ~CqDocument() = default;
  virtual bool IsModified() { return m_bModified; }
  virtual void SetModifiedFlag(bool modified = true) { m_bModified = modified; }

 protected:
  bool m_bModified = false;
};
