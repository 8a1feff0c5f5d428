// The library's process-wide objects: the memory policy and the display
// properties, created and loaded from Rmq.cfg on first use, so that a host
// (or a test) has set its folders before the profile file is looked for.
#include <memory>
#include <mutex>
#include <new>

#include "VMBuf.h"
#include "corekit/Corekit.h"
#include "platform/Exceptions.h"

namespace {

struct CqCorekitObjects {
  std::unique_ptr<CqVMPolicy> m_pVMPolicy;
  std::unique_ptr<CqDisplayProperty> m_pDisplayProperty;
  // At unload the swap files of blocks still held go too.
  ~CqCorekitObjects() { fnDeleteLiveSwapFiles(); }
};

CqCorekitObjects& fnObjects() {
  static CqCorekitObjects objects;
  static std::once_flag once;
  std::call_once(once, [] {
    std::unique_ptr<CqVMPolicy> policy;
    std::unique_ptr<CqDisplayProperty> display;
    try {
      policy = std::make_unique<CqVMPolicy>();
      display = std::make_unique<CqDisplayProperty>();
    } catch (const std::bad_alloc&) {
      q32ShowMsg(-1, nullptr, nullptr, nullptr, 0);
      throw CqMemoryException();
    } catch (const CqMemoryException&) {
      q32ShowMsg(-1, nullptr, nullptr, nullptr, 0);
      throw;
    }
    policy->fnSerialize(true);
    display->fnSerialize(true);
    objects.m_pVMPolicy = std::move(policy);
    objects.m_pDisplayProperty = std::move(display);
  });
  return objects;
}

}  // namespace

CqVMPolicy* q32GetVMPolicy() { return fnObjects().m_pVMPolicy.get(); }

CqDisplayProperty* q32GetDisplayProperty() { return fnObjects().m_pDisplayProperty.get(); }
