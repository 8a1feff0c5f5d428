// Inside the layer: the live controls of one class, so that the driver can
// name a control by its id alone. Interface thread only.
#pragma once

#include <algorithm>
#include <vector>

template <class T>
class CqControlList {
 public:
  void fnAdd(T* ctrl) { m_controls.push_back(ctrl); }
  void fnRemove(T* ctrl) { std::erase(m_controls, ctrl); }
  // The newest existing control with that id: handles grow with every
  // window made, so the greatest is the newest.
  T* fnFind(int nID) const {
    T* found = nullptr;
    for (T* ctrl : m_controls)
      if (ctrl->fnIsCreated() && ctrl->fnGetDlgCtrlID() == nID &&
          (!found || ctrl->fnGetSafeHwnd() > found->fnGetSafeHwnd()))
        found = ctrl;
    return found;
  }

 private:
  std::vector<T*> m_controls;
};
