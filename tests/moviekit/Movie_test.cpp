/*
 * Checks the movie model against its own data: a new movie's defaults, deep copies of frame
 * records, building action bytes, and shifting character ids across frames. Further tests cover
 * importing another movie's characters with renumbered references and embedding a movie as a named
 * sprite that is placed and later removed. The last test covers sound streams: a stream sends its
 * attached player windows message 0x0808 and then WM_CLOSE when it is cleared, either directly or
 * through its movie, while a copied stream starts with no players of its own.
 */
#include "moviekit/Movie.h"

#include <gtest/gtest.h>

#include "moviekit/Button.h"
#include "moviekit/Shape.h"
#include "moviekit/Sound.h"
#include "platform/Window.h"

// A new movie's dictionary holds one null slot at index 0, so the first real character id is 1.
TEST(Movie, NewMovieDefaults) {
  CqSMovie movie;
  EXPECT_EQ(movie.fnGetVersion(), 5);
  EXPECT_EQ(movie.fnGetWidth(), 0);
  EXPECT_EQ(movie.fnGetFrameRate(), 24);
  EXPECT_EQ(movie.fnGetFrameCount(), 0);
  EXPECT_EQ(movie.fnGetBackground(), CqColor(0, 0, 0, 255));
  EXPECT_EQ(movie.m_dictionary.size(), 1u);
  EXPECT_FALSE(movie.m_dictionary[0]);
  EXPECT_TRUE(movie.m_frames.empty());
  EXPECT_FALSE(movie.fnGetSoundStream());
}

TEST(Movie, DeepCopyOfRecords) {
  CqSRecordList list;
  auto place = std::make_unique<CqSPlaceObject>(2, 1);
  place->m_byFlags = CqSPlaceObject::hasCharacter | CqSPlaceObject::hasMatrix | CqSPlaceObject::hasName;
  place->m_pMatrix = std::make_unique<CqMatrix2D>();
  place->m_strName = "n";
  list.push_back(std::move(place));
  auto action = std::make_unique<CqSDoAction>();
  action->m_actions = std::vector<uint8_t>(12, 7);
  action->fnBeginActions();
  list.push_back(std::move(action));
  auto label = std::make_unique<CqSFrameLabel>();
  label->m_strName = "L";
  list.push_back(std::move(label));

  // The copy must own new objects. The placement's matrix is a different pointer, and the action
  // copy carries no build buffer even though the original had begun one.
  const CqSRecordList copy = fnCopyRecordList(list);
  ASSERT_EQ(copy.size(), 3u);
  auto& p = static_cast<CqSPlaceObject&>(*copy[0]);
  EXPECT_NE(p.m_pMatrix.get(), static_cast<CqSPlaceObject&>(*list[0]).m_pMatrix.get());
  EXPECT_EQ(p.m_strName, "n");
  auto& a = static_cast<CqSDoAction&>(*copy[1]);
  EXPECT_FALSE(a.m_pBuffer);
  EXPECT_EQ(static_cast<CqSFrameLabel&>(*copy[2]).m_strName, "L");
}

TEST(Movie, ActionBuilding) {
  CqSDoAction action;
  action.fnBeginActions();
  // A stop added between begin and end gives the stop's code and then a zero byte. When nothing
  // was added, end leaves the list empty and writes no zero. End also drops the buffer.
  action.fnAddStop();
  action.fnEndActions();
  EXPECT_EQ(action.m_actions, (std::vector<uint8_t>{0x07, 0x00}));
  EXPECT_FALSE(action.m_pBuffer);
  action.fnBeginActions();
  action.fnEndActions();
  EXPECT_TRUE(action.m_actions.empty());
}

TEST(Movie, ShiftingIds) {
  CqSFrameList frames(3);
  frames[0] = std::make_unique<CqSRecordList>();
  frames[0]->push_back(std::make_unique<CqSPlaceObject>(2, 1));
  frames[0]->push_back(std::make_unique<CqSFrameRecord>(CqSFrameRecord::removeObject, 0, 1));
  frames[1] = std::make_unique<CqSRecordList>();
  frames[1]->push_back(std::make_unique<CqSPlaceObject>(3, 1));
  // Adding 4 turns id 2 into 6. The removal record's id 0 stays 0, so an id of 0 is not shifted.
  fnShiftFrameIds(frames, 0, 4);
  EXPECT_EQ((*frames[0])[0]->m_nCharId, 6u);
  EXPECT_EQ((*frames[0])[1]->m_nCharId, 0u);
  fnShiftFrameIds(frames, 0, -7);  // 6 -> 0 is dropped; 7 -> 0 too; the emptied frame becomes null
  // Frame 0 keeps only the removal record. Frame 1 lost its one placement and became null, and
  // frame 2 was null from the start.
  EXPECT_EQ(frames[0]->size(), 1u);
  EXPECT_FALSE(frames[1]);
  EXPECT_FALSE(frames[2]);
}

TEST(Movie, ImportGivesIdsAfterTheLastEntry) {
  CqSMovie target, source;
  // Slots 0 to 4 are taken, so the imported characters get ids 5, 6 and 7.
  target.m_dictionary.resize(5);
  for (uint16_t id = 1; id <= 3; ++id) source.fnSetCharacter(std::make_unique<CqSShape>(id));
  auto button = std::make_unique<CqSButton>(3);
  button->m_records.emplace_back().m_nCharId = 1;
  button->m_pSound = std::make_unique<CqSButtonSound>();
  button->m_pSound->m_nSoundIds = {2, 0, 0, 0};
  source.fnSetCharacter(std::move(button));
  auto shape = std::make_unique<CqSShape>(2);
  shape->fnStartGroup();
  CqSFillStyle fill;
  fill.m_nKind = CqSFillStyle::clippedBitmap;
  fill.m_nBitmapId = 1;
  shape->m_groups[0].m_fills.push_back(fill);
  // This shape replaces the earlier shape 2, and the button replaced shape 3, so the source holds
  // three characters with ids 1 to 3.
  source.fnSetCharacter(std::move(shape));

  // The returned 4 is the amount added to each id, for example 1 + 4 = 5.
  EXPECT_EQ(target.fnImportCharacters(source), 4);
  ASSERT_EQ(target.m_dictionary.size(), 8u);
  EXPECT_EQ(target.m_dictionary[5]->m_nId, 5);
  auto* b = dynamic_cast<CqSButton*>(target.m_dictionary[7].get());
  ASSERT_TRUE(b);
  // References inside imported characters move by the same amount: the button's record 1 becomes 5
  // and its sound 2 becomes 6. Sound slots holding 0 stay 0.
  EXPECT_EQ(b->m_records[0].m_nCharId, 5);
  EXPECT_EQ(b->m_pSound->m_nSoundIds[0], 6);
  EXPECT_EQ(b->m_pSound->m_nSoundIds[1], 0);
  auto* s = dynamic_cast<CqSShape*>(target.m_dictionary[6].get());
  // The pushed fill sits at index 1 because the group already had an entry at 0. Its bitmap id 1
  // becomes 5.
  EXPECT_EQ(s->m_groups[0].m_fills[1].m_nBitmapId, 5);
  // The source keeps its own.
  EXPECT_EQ(dynamic_cast<CqSButton*>(source.m_dictionary[3].get())->m_records[0].m_nCharId, 1);
}

TEST(Movie, AddAsSpritePlacesAndRemovesTheRecording) {
  CqSMovie book, voice;
  book.m_dictionary.resize(8);
  book.m_frames.resize(5);
  book.m_frames[3] = std::make_unique<CqSRecordList>();
  book.m_frames[3]->push_back(std::make_unique<CqSPlaceObject>(1, 1));
  book.m_frames[3]->push_back(std::make_unique<CqSPlaceObject>(1, 2));
  book.m_frames[4] = std::make_unique<CqSRecordList>();
  voice.m_nFrameCount = 40;
  voice.m_pSoundStream = std::make_unique<CqSSoundStream>();
  voice.m_pSoundStream->fnSetBlock(0, {1, 2, 3});

  // The book's dictionary has 8 slots, so the sprite gets id 8. It takes the voice's frame count
  // and a copy of its sound stream.
  EXPECT_EQ(book.fnAddAsSprite(voice, 3, "S"), 8);
  auto* sprite = dynamic_cast<CqSSprite*>(book.fnGetCharacter(8));
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sprite->m_nFrameCount, 40);
  ASSERT_TRUE(sprite->m_pSoundStream);
  EXPECT_EQ(sprite->m_pSoundStream->m_blocks[0], (std::vector<uint8_t>{1, 2, 3}));
  auto& place = static_cast<CqSPlaceObject&>(*book.m_frames[3]->back());
  EXPECT_EQ(place.m_nDepth, 2u);
  EXPECT_EQ(place.m_nCharId, 8u);
  EXPECT_EQ(place.m_strName, "S");
  EXPECT_EQ(place.m_byFlags, CqSPlaceObject::hasCharacter | CqSPlaceObject::hasName);
  // The removal goes into the frame after the placement, frame 4, at the same depth 2.
  EXPECT_EQ(book.m_frames[4]->back()->m_nType, CqSFrameRecord::removeObject);
  EXPECT_EQ(book.m_frames[4]->back()->m_nDepth, 2u);

  // Past the end of the frame list the frames are made.
  CqSMovie empty;
  empty.fnAddAsSprite(voice, 6, "");
  // Placing at frame 6 of an empty movie makes frames 0 to 7: frame 6 for the placement and frame
  // 7 for the removal.
  EXPECT_EQ(empty.m_frames.size(), 8u);
}

namespace {

// A player window that notes the messages it gets.
class CqPlayerWnd : public CqWnd {
 public:
  // Only message 0x0808 and WM_CLOSE are noted, in the order received. Every message still goes on
  // to the base window.
  std::vector<uint32_t> m_messages;
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (message == 0x0808 || message == WM_CLOSE) m_messages.push_back(message);
    return CqWnd::WindowProc(message, wParam, lParam);
  }
};

}  // namespace

TEST(Movie, ClearingASoundStreamStopsAndClosesItsPlayers) {
  CqPlayerWnd player, other;
  ASSERT_TRUE(player.fnCreate(u"player", 0, {0, 0, 10, 10}));
  ASSERT_TRUE(other.fnCreate(u"other", 0, {0, 0, 10, 10}));
  auto stream = std::make_unique<CqSSoundStream>();
  // A new stream starts with one zero entry in its player list, not an empty list.
  EXPECT_EQ(stream->m_players, std::vector<uint64_t>{0});
  stream->fnSetBlock(0, {1, 2});
  stream->fnAttachPlayer(uint64_t(player.fnGetSafeHwnd()));
  // A copy (as a sprite gets) has players of its own: none.
  CqSSoundStream copy(*stream);
  // Copying resets the player list to that single zero but keeps the sound blocks.
  EXPECT_EQ(copy.m_players, std::vector<uint64_t>{0});
  EXPECT_EQ(copy.m_blocks.at(0), (std::vector<uint8_t>{1, 2}));
  copy.fnClear();
  // Clearing the copy sends nothing to the original's player.
  EXPECT_TRUE(player.m_messages.empty());

  stream->fnClear();
  // Clearing the original sends 0x0808 first and WM_CLOSE second. Afterwards both the blocks and
  // the player list are empty, with not even the zero entry left.
  EXPECT_EQ(player.m_messages, (std::vector<uint32_t>{0x0808, WM_CLOSE}));
  EXPECT_FALSE(player.fnIsCreated()) << "WM_CLOSE destroys the player";
  EXPECT_TRUE(stream->m_blocks.empty());
  EXPECT_TRUE(stream->m_players.empty());

  // A stream that goes with its movie closes its players too.
  CqSMovie movie;
  movie.m_pSoundStream = std::make_unique<CqSSoundStream>();
  movie.m_pSoundStream->fnAttachPlayer(uint64_t(other.fnGetSafeHwnd()));
  // Clearing a movie clears its sound stream the same way, so the attached window gets the same
  // two messages.
  movie.fnClear();
  EXPECT_EQ(other.m_messages, (std::vector<uint32_t>{0x0808, WM_CLOSE}));
}
