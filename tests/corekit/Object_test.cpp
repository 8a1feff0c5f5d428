/*
 * Checks the runtime class data that DECLARE_DYNAMIC and IMPLEMENT_DYNAMIC attach to CObject
 * subclasses: through a CObject reference, GetRuntimeClass reports the most derived class's name,
 * size and schema, and IsKindOf follows m_pBaseClass links up to CObject but not downward.
 */
#include "corekit/Object.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class CqBase : public CObject {
  DECLARE_DYNAMIC(CqBase)
};
IMPLEMENT_DYNAMIC(CqBase, CObject)

class CqDerived : public CqBase {
  DECLARE_DYNAMIC(CqDerived)
  int m_nExtra = 0;
};
IMPLEMENT_DYNAMIC(CqDerived, CqBase)

TEST(Object, RuntimeClassNamesTheMostDerivedClassAndWalksItsBases) {
  CqDerived derived;
  const CObject& object = derived;
  EXPECT_STREQ(object.GetRuntimeClass()->m_lpszClassName, "CqDerived");
  EXPECT_EQ(object.GetRuntimeClass()->m_nObjectSize, static_cast<int>(sizeof(CqDerived)));
  EXPECT_EQ(object.GetRuntimeClass()->m_wSchema, 0xFFFFu);
  EXPECT_TRUE(object.IsKindOf(RUNTIME_CLASS(CqBase)));
  EXPECT_TRUE(object.IsKindOf(RUNTIME_CLASS(CObject)));

  CqBase base;
  EXPECT_FALSE(base.IsKindOf(RUNTIME_CLASS(CqDerived)));
  EXPECT_STREQ(RUNTIME_CLASS(CqBase)->m_pBaseClass->m_lpszClassName, "CObject");
}

}  // namespace
