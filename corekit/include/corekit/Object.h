// The framework's root object, as the library's interface types use it:
// a virtual destructor and a run-time class record (name, size, schema,
// base) that tells what an object is without the compiler's type names.
#pragma once

struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  unsigned m_wSchema;  // 0xFFFF: not serialised through archives
  const CRuntimeClass* m_pBaseClass;

  // True for this class and every class derived from `base`.
  bool IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
 public:
  virtual ~CObject() = default;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  bool IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

  static const CRuntimeClass classCObject;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

#define RUNTIME_CLASS(cls) (&cls::class##cls)

// Dynamic type information only: the class record, no creation function.
#define DECLARE_DYNAMIC(cls)                            \
 public:                                                \
  static const CRuntimeClass class##cls;                \
  const CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNAMIC(cls, base)                                                                     \
  const CRuntimeClass cls::class##cls = {#cls, static_cast<int>(sizeof(cls)), 0xFFFF, RUNTIME_CLASS(base)}; \
  const CRuntimeClass* cls::GetRuntimeClass() const { return RUNTIME_CLASS(cls); }
