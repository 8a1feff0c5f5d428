/*
 * Checks how CqBookHeader reads a book header in every version, magic and form, and hands each
 * side-file slot to a sink. fnBuild lays out a header field by field from a Fixture, and fnRead
 * runs the reader on it, gathering the result, the record, the slots and the unread byte count.
 * The reader cleans some texts (comma to U+FF0C, ampersand to a space) depending on version, and
 * fills category and information fields from different texts in online and offline versions.
 * Malformed, truncated or randomly damaged headers must end in a result or a CqArchiveException
 * before any slot reaches the sink.
 */
#include "library/BookHeader.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "RecordBytes.h"
#include "library/BookId.h"
#include "platform/Exceptions.h"

namespace {

constexpr char16_t kId[] = u"0f8fad5b-d9cb-469f-a165-70867728950e";

// The defaults describe a valid kBookVersion10001 package with the "Tamso" magic, content type 3,
// six slots and a trailing size field. Each test changes only the fields it is about.
struct Fixture {
  std::u16string_view magic = u"Tamso";
  uint32_t version = kBookVersion10001;
  bool movieTag = false;
  uint32_t contentType = 3;
  std::u16string id = kId;
  std::u16string text8 = u"12 issues";
  uint32_t slotCount = 6;
  bool withSize = true;
};

// A header laid out field by field as the readers meet it.
std::vector<uint8_t> fnBuild(const Fixture& f) {
  CqRecordBytes b;
  b.fnW(f.magic).fnU32(f.version);
  // Only the two online versions carry the long text list and the two service addresses; the
  // others carry category ids and a shorter list.
  const bool online = f.version == kBookVersion40001 || f.version == kBookVersion50001;
  if (online) {
    // An online movie tag adds two values before the kind.
    if (f.movieTag) b.fnU32(111).fnU32(222);
    b.fnU32(9).fnU32(f.contentType);  // kind, content type
    b.fnS(u"alt,id")                  // 1 alternative id
        .fnS(f.id)                    // 2 book id
        .fnS(u"Title,A&B")            // 3 title
        .fnS(u"info3,x")              // 4
        .fnS(u"info2&y")              // 5
        .fnS(u"info4")                // 6
        .fnS(u"info6,&kept")          // 7
        .fnS(f.text8)                 // 8 sub-category number
        .fnS(u"info5")                // 9
        .fnS(u"https://a.example/p?x=1&y=2")
        .fnS(u"https://b.example/p");
    // These read back as flip type 1 and flip order 2 in the online checks.
    b.fnU32(1).fnU32(2).fnU32(3);
  } else {
    b.fnU32(9).fnU32(f.contentType).fnU32(40).fnU32(41);
    const std::u16string texts[] = {u"Main,Cat", u"Sub&Cat", f.id, u"A,B&C", u"i2", u"i3", u"i4", u"i5"};
    for (const auto& t : texts) {
      // Version 1 writes its texts with fnW and later versions with fnS, and only the later ones
      // add a ninth text.
      if (f.version == kBookVersion1)
        b.fnW(t);
      else
        b.fnS(t);
    }
    if (f.version != kBookVersion1) b.fnS(u"i6,&");
    if (f.version == kBookVersion20001 || f.version == kBookVersion30001) {
      b.fnU32(1).fnU32(2);
      // In these two versions a movie tag leaves out the third value, which package readers return
      // as book mode 3.
      if (!f.movieTag) b.fnU32(3);
    }
  }
  b.fnU32(f.slotCount);
  for (uint32_t i = 0; i < f.slotCount; ++i) {
    // Slot 0 carries no bytes in an offline movie tag when the content type is 0 or the version is
    // 0x20001 or 0x30001. It still counts in slotCount.
    const bool absent = f.movieTag && i == 0 && !online &&
                        (f.contentType == 0 || f.version == kBookVersion20001 || f.version == kBookVersion30001);
    if (!absent) b.fnBlob("slot" + std::to_string(i));
  }
  // 1572864 is 1.5 × 1048576, which the reader formats as "1.50MB".
  if (f.withSize) b.fnU32(1572864);
  return b.fnBytes();
}

// Slots are keyed by index, and each holds its name and its bytes.
struct Read {
  CqBookHeader::EResult result;
  CqBookHeader header;
  std::map<int, std::pair<std::u16string, std::string>> slots;
  size_t left = 0;
};

Read fnRead(const std::vector<uint8_t>& bytes, CqBookHeader::EForm form) {
  Read r;
  CqByteBuffer stream(bytes);
  // The home page address holds a comma and an ampersand, so the record shows whether it was
  // cleaned or taken as given.
  r.result = r.header.fnRead(stream, form, u"https://store.example/home,&", [&](int slot, const std::u16string& name, std::span<const uint8_t> data) {
    r.slots[slot] = {name, std::string(data.begin(), data.end())};
  });
  r.left = stream.fnGetBytesLeft();
  return r;
}

TEST(BookHeader, EveryVersionAndMagicReadsToTheRecord) {
  const std::u16string id = kId;
  for (uint32_t version : {kBookVersion1, kBookVersion10001, kBookVersion20001, kBookVersion30001, kBookVersion40001, kBookVersion50001}) {
    for (std::u16string_view magic : {kBookMagic, kBookMagic2}) {
      SCOPED_TRACE(testing::Message() << "version " << std::hex << version << (magic == kBookMagic2 ? " Tamso2" : " Tamso"));
      Fixture f;
      f.magic = magic;
      f.version = version;
      // A "Tamso2" package has seven slots and a "Tamso" package six; seven slots under "Tamso"
      // are refused in a later test.
      f.slotCount = magic == kBookMagic2 ? 7 : 6;
      Read r = fnRead(fnBuild(f), CqBookHeader::kFormPackage);
      ASSERT_EQ(r.result, CqBookHeader::kHeaderOk);
      // No bytes left means the reader consumed the whole fixture, size field included.
      EXPECT_EQ(r.left, 0u);
      const CqBookHeader& h = r.header;
      EXPECT_EQ(h.fnGetVersion(), version);
      EXPECT_EQ(h.fnGetMagic(), magic);
      EXPECT_EQ(h.fnGetKind(), 9u);
      EXPECT_EQ(h.fnGetContentType(), 3u);
      EXPECT_EQ(h.fnGetBookId(), id);
      EXPECT_EQ(h.fnGetSlotCount(), f.slotCount);
      EXPECT_EQ(h.fnGetSizeText(), u"1.50MB");
      if (CqBookHeader::fnIsOnlineVersion(version)) {
        // Cleaning turns each comma into U+FF0C and each ampersand into a space.
        EXPECT_EQ(h.fnGetTitle(), u"Title\uFF0CA B");
        EXPECT_EQ(h.fnGetInfoText(2), u"info2 y");
        EXPECT_EQ(h.fnGetInfoText(3), u"info3\uFF0Cx");
        EXPECT_EQ(h.fnGetInfoText(4), u"info4");
        EXPECT_EQ(h.fnGetInfoText(5), u"info5");
        // Texts 1 and 7 (information text 6) and the addresses keep their
        // commas and ampersands.
        EXPECT_EQ(h.fnGetInfoText(6), u"info6,&kept");
        EXPECT_EQ(h.fnGetText(1), u"alt,id");
        EXPECT_EQ(h.fnGetText(8), u"12 issues");
        EXPECT_EQ(h.fnGetServiceUrl1(), u"https://a.example/p?x=1&y=2");
        EXPECT_EQ(h.fnGetServiceUrl2(), u"https://b.example/p");
        // Online headers have no category ids or names, so the main id is 0 and both names fall
        // back to the title.
        EXPECT_EQ(h.fnGetMainCategoryId(), 0u);
        EXPECT_EQ(h.fnGetMainCategoryName(), h.fnGetTitle());
        EXPECT_EQ(h.fnGetSubCategoryName(), h.fnGetTitle());
        // Only kBookVersion40001 with the first magic takes the leading number of text 8, so "12
        // issues" gives 12. Every other combination gives 0.
        const uint32_t expectedSub = version == kBookVersion40001 && magic == kBookMagic ? 12u : 0u;
        EXPECT_EQ(h.fnGetSubCategoryId(), expectedSub);
        EXPECT_EQ(h.fnGetFlipType(), 1u);
        EXPECT_EQ(h.fnGetFlipOrder(), 2u);
      } else {
        EXPECT_EQ(h.fnGetMainCategoryId(), 40u);
        EXPECT_EQ(h.fnGetSubCategoryId(), 41u);
        EXPECT_EQ(h.fnGetMainCategoryName(), u"Main\uFF0CCat");
        EXPECT_EQ(h.fnGetSubCategoryName(), u"Sub Cat");
        EXPECT_EQ(h.fnGetTitle(), u"A\uFF0CB C");
        EXPECT_EQ(h.fnGetInfoText(2), u"i2");
        EXPECT_EQ(h.fnGetInfoText(5), u"i5");
        // Version 1 takes the home page address as configured, never cleaned.
        EXPECT_EQ(h.fnGetInfoText(6), version == kBookVersion1 ? u"https://store.example/home,&" : u"i6\uFF0C ");
        if (version == kBookVersion20001 || version == kBookVersion30001) {
          EXPECT_EQ(h.fnGetBookMode(), 3u);
        }
      }
      // Slot names by magic.
      ASSERT_EQ(r.slots.size(), f.slotCount);
      if (magic == kBookMagic) {
        // Names are the book id plus a suffix. "Tamso2" puts ".tmb.tmp4" in slot 0, which moves
        // ".tmb.tmp3" to slot 1 and "_LOGO.tmb" to slot 6.
        EXPECT_EQ(r.slots[0].first, id + u".tmb.tmp3");
        EXPECT_EQ(r.slots[1].first, id + u"_Big.tmb");
        EXPECT_EQ(r.slots[2].first, id + u"_Cate.xml");
        EXPECT_EQ(r.slots[3].first, id + u"_Prev.tmb");
        EXPECT_EQ(r.slots[4].first, id + u"_FullText.xml");
        EXPECT_EQ(r.slots[5].first, id + u"_LOGO.tmb");
      } else {
        EXPECT_EQ(r.slots[0].first, id + u".tmb.tmp4");
        EXPECT_EQ(r.slots[1].first, id + u".tmb.tmp3");
        EXPECT_EQ(r.slots[6].first, id + u"_LOGO.tmb");
      }
      EXPECT_EQ(r.slots[1].second, "slot1");
    }
  }
}

TEST(BookHeader, MovieTagForm) {
  const std::u16string id = kId;
  struct Case {
    uint32_t version;
    uint32_t contentType;
    uint32_t slotCount;
    std::vector<std::u16string> names;  // of the slots that carry bytes, in order
  };
  // In a tag, names depend on version and content type. Version 1 type 2 has ".exe" in slot 0, and
  // kBookVersion10001 gives ".tmb.tmp2" for type 1 and ".tmb" for type 7. The online version lists
  // the preview first.
  const Case cases[] = {
      {kBookVersion1, 2, 2, {id + u".exe", id + u"_Big.tmb"}},
      {kBookVersion10001, 1, 1, {id + u".tmb.tmp2"}},
      {kBookVersion10001, 7, 1, {id + u".tmb"}},
      {kBookVersion10001, 0, 3, {id + u"_Big.tmb", id + u"_Cate.xml"}},  // slot 0 takes no bytes
      // Version 0x20001 with 5 slots: four blobs follow.
      {kBookVersion20001, 1, 5, {id + u"_Big.tmb", id + u"_Cate.xml", id + u"_Prev.tmb", id + u"_FullText.xml"}},
      {kBookVersion40001, 1, 5, {id + u"_Prev.tmb", id + u"_Big.tmb", id + u"_Cate.xml", id + u"_FullText.xml", id + u"_LOGO.tmb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version << " type " << c.contentType);
    Fixture f;
    f.movieTag = true;
    f.magic = u"anything";  // a tag's magic is not compared
    f.version = c.version;
    f.contentType = c.contentType;
    f.slotCount = c.slotCount;
    Read r = fnRead(fnBuild(f), CqBookHeader::kFormMovieTag);
    ASSERT_EQ(r.result, CqBookHeader::kHeaderOk);
    EXPECT_EQ(r.left, 0u);
    std::vector<std::u16string> names;
    for (auto& [slot, entry] : r.slots) names.push_back(entry.first);
    EXPECT_EQ(names, c.names);
    if (c.version == kBookVersion40001) {
      // The magic here is "anything", yet the sub-category still comes from text 8.
      EXPECT_EQ(r.header.fnGetSubCategoryId(), 12u);
    }
  }
}

// The clean-up table: "," becomes U+FF0C, then "&" a space, in the texts
// its version names; the others stay as read. Every text of the header
// carries both characters, in each form the readers meet.
TEST(BookHeader, EachVersionCleansTheTextsOfItsRow) {
  const std::u16string home = u"https://store.example/a?x=1&y=2,z";
  // Text i is "t" plus the last digit of i, followed by ",a&b", so texts 1 and 11 read alike. Text
  // 8 starts with "12" so its leading number can be checked.
  auto text = [](int i) { return (i == 8 ? u"12" : u"t" + std::u16string(1, char16_t(u'0' + i % 10))) + u",a&b"; };
  auto cleaned = [&](int i) {
    std::u16string t = text(i);
    CqBookHeader::fnCleanText(t);
    return t;
  };
  EXPECT_EQ(cleaned(3), u"t3\uFF0Ca b");
  struct Row {
    uint32_t version;
    std::vector<int> clean, keep;
  };
  const Row rows[] = {
      {kBookVersion1, {1, 2, 3, 4, 5, 6, 7, 8}, {}},  // text 9: the home page address
      {kBookVersion10001, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {kBookVersion20001, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {kBookVersion30001, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {kBookVersion40001, {3, 4, 5, 6, 8, 9}, {1, 2, 7, 10, 11}},
      {kBookVersion50001, {3, 4, 5, 6, 8, 9}, {1, 2, 7, 10, 11}},
  };
  for (const Row& row : rows) {
    const bool online = CqBookHeader::fnIsOnlineVersion(row.version);
    for (auto form : {CqBookHeader::kFormPackage, CqBookHeader::kFormMovieTag, CqBookHeader::kFormWorkCopy}) {
      // The work-copy form is tried only from kBookVersion20001 on.
      if (form == CqBookHeader::kFormWorkCopy && row.version < kBookVersion20001) continue;
      SCOPED_TRACE(testing::Message() << "version " << std::hex << row.version << " form " << form);
      CqRecordBytes b;
      b.fnW(u"Tamso").fnU32(row.version);
      if (online && form == CqBookHeader::kFormMovieTag) b.fnU32(0).fnU32(0);
      b.fnU32(9).fnU32(3);
      if (!online) b.fnU32(40).fnU32(41);
      // Online headers hold 11 texts, version 1 eight and the other versions nine.
      const int texts = online ? 11 : row.version == kBookVersion1 ? 8 : 9;
      for (int i = 1; i <= texts; ++i) {
        if (row.version == kBookVersion1)
          b.fnW(text(i));
        else
          b.fnS(text(i));
      }
      if (online || row.version == kBookVersion20001 || row.version == kBookVersion30001) {
        b.fnU32(1).fnU32(2);
        // Here a movie tag of 0x20001 or 0x30001 lacks the third value, while online headers keep
        // it.
        if (online || form != CqBookHeader::kFormMovieTag) b.fnU32(3);
      }
      CqByteBuffer stream(b.fnBytes());
      CqBookHeader h;
      // fnReadFixedPart stops before the slot count, so the builder writes no slots and none may
      // be left over.
      ASSERT_EQ(h.fnReadFixedPart(stream, form, home), CqBookHeader::kHeaderOk);
      EXPECT_EQ(stream.fnGetBytesLeft(), 0u);
      for (int i : row.clean) EXPECT_EQ(h.fnGetText(i), cleaned(i)) << "text " << i;
      for (int i : row.keep) EXPECT_EQ(h.fnGetText(i), text(i)) << "text " << i;
      // What the record takes from them.
      if (online) {
        // In online headers text 2 is the id and stays raw. Texts 5 and 4 become information texts
        // 2 and 3, and text 7 becomes information text 6 uncleaned.
        EXPECT_EQ(h.fnGetBookId(), text(2));
        EXPECT_EQ(h.fnGetTitle(), cleaned(3));
        EXPECT_EQ(h.fnGetInfoText(2), cleaned(5));
        EXPECT_EQ(h.fnGetInfoText(3), cleaned(4));
        EXPECT_EQ(h.fnGetInfoText(5), cleaned(9));
        EXPECT_EQ(h.fnGetInfoText(6), text(7));
        EXPECT_EQ(h.fnGetServiceUrl1(), text(10));
        EXPECT_EQ(h.fnGetSubCategoryId(), row.version == kBookVersion40001 ? 12u : 0u);
      } else {
        // In offline headers the id is text 3, cleaned, and text 1 names the main category.
        EXPECT_EQ(h.fnGetBookId(), cleaned(3));
        EXPECT_EQ(h.fnGetMainCategoryName(), cleaned(1));
        EXPECT_EQ(h.fnGetTitle(), cleaned(4));
        EXPECT_EQ(h.fnGetInfoText(6), row.version == kBookVersion1 ? home : cleaned(9));
      }
    }
  }
}

TEST(BookHeader, RefusalsAndOddValues) {
  // Another magic: no message; an unknown version: incorrect.
  EXPECT_EQ(fnRead(CqRecordBytes().fnW(u"Tamsox").fnU32(1).fnBytes(), CqBookHeader::kFormPackage).result, CqBookHeader::kHeaderOtherMagic);
  EXPECT_EQ(fnRead(CqRecordBytes().fnW(u"tamso").fnU32(1).fnBytes(), CqBookHeader::kFormPackage).result, CqBookHeader::kHeaderOtherMagic);
  // Zero, the all-ones value and values next to the known versions are reported as incorrect, not
  // as another magic.
  for (uint32_t v : {0u, 2u, 0x10000u, 0x60001u, 0xFFFFFFFFu})
    EXPECT_EQ(fnRead(CqRecordBytes().fnW(u"Tamso").fnU32(v).fnBytes(), CqBookHeader::kFormPackage).result, CqBookHeader::kHeaderIncorrect);

  // A magic stored without its terminating zero unit still reads.
  {
    Fixture f;
    auto bytes = fnBuild(f);
    auto noZero = CqRecordBytes().fnU32(5).fnUnits(u"Tamso").fnBytes();
    // The new magic is a count of 5 followed by the five units, with no zero unit. After it come
    // the fixture's bytes from offset 16, which start at the version.
    noZero.insert(noZero.end(), bytes.begin() + 16, bytes.end());
    Read r = fnRead(noZero, CqBookHeader::kFormPackage);
    EXPECT_EQ(r.result, CqBookHeader::kHeaderOk);
    EXPECT_EQ(r.left, 0u);
  }
  // Book ids that would escape the bookshelf folder or cannot name a file.
  for (std::u16string bad : {std::u16string(), std::u16string(u"../x"), std::u16string(u"a/b"), std::u16string(u"a\\b"),
                             std::u16string(u"a\u0001b"), std::u16string(242, u'x') + u"y"}) {
    SCOPED_TRACE(testing::Message() << "id length " << bad.size());
    for (uint32_t version : {kBookVersion10001, kBookVersion50001}) {
      Fixture f;
      f.version = version;
      f.id = bad;
      Read r = fnRead(fnBuild(f), CqBookHeader::kFormPackage);
      // Only kBookVersion50001 falls back when the id is empty. Under kBookVersion10001 an empty
      // id is refused like the others, and no slot reaches the sink.
      if (version == kBookVersion50001 && bad.empty()) {
        // An empty text 2 falls back to text 1, the alternative id.
        EXPECT_EQ(r.result, CqBookHeader::kHeaderOk);
        EXPECT_EQ(r.header.fnGetBookId(), u"alt,id");
      } else {
        EXPECT_EQ(r.result, CqBookHeader::kHeaderIncorrect);
        EXPECT_TRUE(r.slots.empty());
      }
    }
  }
  // Version 0x50001 ignores text 8.
  {
    Fixture f;
    f.version = kBookVersion50001;
    EXPECT_EQ(fnRead(fnBuild(f), CqBookHeader::kFormPackage).header.fnGetSubCategoryId(), 0u);
  }
  // Slot count 0: a record without side files.
  {
    Fixture f;
    f.slotCount = 0;
    Read r = fnRead(fnBuild(f), CqBookHeader::kFormPackage);
    EXPECT_EQ(r.result, CqBookHeader::kHeaderOk);
    EXPECT_TRUE(r.slots.empty());
  }
  EXPECT_EQ(CqBookHeader::fnFormatSize(0), u"0.00MB");
  // 4294967295 / 1048576 is just under 4096, which rounds to "4096.00MB". fnLeadingNumber skips
  // leading spaces, takes a sign and wraps -12 into uint32_t.
  EXPECT_EQ(CqBookHeader::fnFormatSize(4294967295u), u"4096.00MB");
  EXPECT_EQ(CqBookHeader::fnLeadingNumber(u"  -12x"), static_cast<uint32_t>(-12));
  EXPECT_EQ(CqBookHeader::fnLeadingNumber(u"+7"), 7u);
  EXPECT_EQ(CqBookHeader::fnLeadingNumber(u"x7"), 0u);
}

TEST(BookHeader, BadSlotsFailBeforeAnySlotIsHandedOut) {
  // Seven slots in a "Tamso" package, a missing size field, a slot count of
  // 2^32-1: each fails, and the sink never sees a slot.
  Fixture seven;
  seven.slotCount = 7;
  Fixture noSize;
  noSize.withSize = false;
  std::vector<uint8_t> huge = fnBuild(Fixture{.slotCount = 0});
  // Dropping the last eight bytes removes the zero slot count and the size field. A count of
  // 0xFFFFFFFF with a single blob takes their place.
  huge.resize(huge.size() - 8);
  CqRecordBytes tail;
  tail.fnU32(0xFFFFFFFF).fnBlob("x");
  huge.insert(huge.end(), tail.fnBytes().begin(), tail.fnBytes().end());
  for (const auto& bytes : {fnBuild(seven), fnBuild(noSize), huge}) {
    Read r;
    CqByteBuffer stream(bytes);
    bool sawSlot = false;
    // Each case must throw before the sink is called, so a header that proves bad later never
    // hands out a slot.
    EXPECT_THROW(r.header.fnRead(stream, CqBookHeader::kFormPackage, {}, [&](int, const std::u16string&, std::span<const uint8_t>) { sawSlot = true; }),
                 CqArchiveException);
    EXPECT_FALSE(sawSlot);
  }
}

// Every prefix of every version's header, and thousands of random byte
// changes, end either in a result or in CqArchiveException: never a crash or
// an over-read (the sanitizers watch the exact-size heap copies).
TEST(BookHeader, TruncatedAndCorruptedHeadersFailCleanly) {
  std::mt19937 random(1234);
  size_t failures = 0;
  // True when the header read whole.
  auto tryRead = [&](const std::vector<uint8_t>& bytes, CqBookHeader::EForm form) {
    // The stream sees exactly bytes.size() bytes of heap memory, so any read past the end falls
    // outside the copy.
    auto heap = std::make_unique<uint8_t[]>(bytes.size() ? bytes.size() : 1);
    std::copy(bytes.begin(), bytes.end(), heap.get());
    CqByteBuffer stream(heap.get(), bytes.size());
    CqBookHeader header;
    try {
      if (header.fnRead(stream, form, u"home", [](int, const std::u16string& name, std::span<const uint8_t>) {
            // Even in a damaged header, every slot name given to the sink must pass
            // fnIsValidBookId.
            EXPECT_TRUE(fnIsValidBookId(name));
          }) == CqBookHeader::kHeaderOk)
        return true;
    } catch (const CqArchiveException&) {
    }
    ++failures;
    return false;
  };
  for (uint32_t version : {kBookVersion1, kBookVersion10001, kBookVersion20001, kBookVersion30001, kBookVersion40001, kBookVersion50001}) {
    for (bool tag : {false, true}) {
      Fixture f;
      f.version = version;
      f.movieTag = tag;
      // Online movie tags are built with five slots, all other headers with six.
      f.slotCount = CqBookHeader::fnIsOnlineVersion(version) && tag ? 5 : 6;
      const auto bytes = fnBuild(f);
      const auto form = tag ? CqBookHeader::kFormMovieTag : CqBookHeader::kFormPackage;
      ASSERT_TRUE(tryRead(bytes, form));
      // Every shorter header fails, down to the last missing byte.
      for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(tryRead(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut), form)) << cut;
      for (int round = 0; round < 300; ++round) {
        auto damaged = bytes;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
          const size_t at = random() % damaged.size();
          // Half the changes write 0xFF, which inflates any count or length it lands in; the rest
          // write a random byte. The result is ignored, and only returning or throwing is
          // required.
          damaged[at] = (random() % 2) ? static_cast<uint8_t>(random()) : 0xFF;
        }
        tryRead(damaged, form);
      }
    }
  }
  EXPECT_GT(failures, 0u);
}

}  // namespace
