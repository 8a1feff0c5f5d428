// The library's process-wide objects: the memory policy and the display
// properties, created and loaded from Rmq.cfg on first use, so that a host
// (or a test) has set its folders before the profile file is looked for.
#include <memory>
#include <mutex>

#include "VMBuf.h"
#include "corekit/VMPolicy.h"

namespace {

struct CqCorekitObjects {
  std::unique_ptr<CqVMPolicy> m_pVMPolicy;
  ~CqCorekitObjects() { fnDeleteLiveSwapFiles(); }
};

CqCorekitObjects& fnObjects() {
  static CqCorekitObjects objects;
  static std::once_flag once;
  std::call_once(once, [] {
    auto policy = std::make_unique<CqVMPolicy>();
    policy->fnSerialize(true);
    objects.m_pVMPolicy = std::move(policy);
  });
  return objects;
}

}  // namespace

CqVMPolicy* q32GetVMPolicy() { return fnObjects().m_pVMPolicy.get(); }
