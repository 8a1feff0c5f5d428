// Book packages built field by field, as the store's packager lays them out.
#pragma once

#include <string>
#include <vector>

#include "RecordBytes.h"
#include "library/BookHeader.h"

namespace package_test {

// The id of a package built here unless its CqPackageSpec names another, in both
// encodings the tests compare with.
inline const std::u16string kId = u"0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kId8 = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct CqPackageSpec {
  std::u16string magic = u"Tamso";
  uint32_t version = kBookVersion10001;
  std::u16string id = kId;
  std::u16string title = u"A Title";
  uint32_t kind = 5;
  uint32_t contentType = 0;
  uint32_t mainId = 7;
  uint32_t subId = 8;
  std::u16string text8 = u"12";
  uint32_t slotCount = 6;
  bool withSize = true;
  uint32_t size = 1572864;
  // The bytes of slot i ("slot<i>" unless given).
  std::vector<std::string> slots;
};

inline std::string fnSlotBytes(const CqPackageSpec& s, uint32_t i) {
  return i < s.slots.size() ? s.slots[i] : "slot" + std::to_string(i);
}

// The magic, the version and the fixed part of the header.
inline CqRecordBytes fnBuildFixedPart(const CqPackageSpec& s) {
  CqRecordBytes b;
  b.fnW(s.magic).fnU32(s.version);
  if (CqBookHeader::fnIsOnlineVersion(s.version)) {
    b.fnU32(s.kind).fnU32(s.contentType);
    b.fnS(u"alt").fnS(s.id).fnS(s.title).fnS(u"info3").fnS(u"info2").fnS(u"info4").fnS(u"info6").fnS(s.text8);
    b.fnS(u"info5").fnS(u"https://one.example/base/").fnS(u"https://two.example/base/");
    b.fnU32(1).fnU32(2).fnU32(3);
  } else {
    b.fnU32(s.kind).fnU32(s.contentType).fnU32(s.mainId).fnU32(s.subId);
    const std::u16string texts[] = {u"Main", u"Sub", s.id, s.title, u"info2", u"info3", u"info4", u"info5"};
    for (const auto& t : texts) {
      if (s.version == kBookVersion1)
        b.fnW(t);
      else
        b.fnS(t);
    }
    if (s.version != kBookVersion1) b.fnS(u"info6");
    if (s.version == kBookVersion20001 || s.version == kBookVersion30001) b.fnU32(1).fnU32(2).fnU32(3);
  }
  return b;
}

inline std::vector<uint8_t> fnBuildPackage(const CqPackageSpec& s) {
  CqRecordBytes b = fnBuildFixedPart(s);
  b.fnU32(s.slotCount);
  for (uint32_t i = 0; i < s.slotCount; ++i) b.fnBlob(fnSlotBytes(s, i));
  if (s.withSize) b.fnU32(s.size);
  return b.fnBytes();
}

}  // namespace package_test
