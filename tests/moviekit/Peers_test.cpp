// Movies written by ffmpeg are read, written back and read again; what this
// library writes is opened by ffprobe and listed by python3-yaswfp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "ScratchFolder.h"
#include "SwfFixtures.h"
#include "moviekit/Bitmap.h"
#include "moviekit/Movie.h"
#include "moviekit/Parser.h"
#include "moviekit/Saver.h"
#include "moviekit/Sound.h"

namespace {

// Runs a shell command; returns its exit status and standard output.
std::pair<int, std::string> fnRun(const std::string& command) {
  // The command's error output is thrown away, and standard output is read in 4096-byte chunks
  // until the pipe ends.
  std::string output;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  // If the pipe cannot be opened, the result is -1 with no output.
  if (!pipe) return {-1, {}};
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  // The exit code is given only when the command ended normally; a command killed by a signal
  // gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// "command -v" exits with 0 only when the shell can find the tool.
bool fnHave(const char* tool) { return fnRun(std::string("command -v ") + tool).first == 0; }

Bytes fnReadBytes(const std::filesystem::path& path) {
  const std::string s = fnReadTestFile(path);
  return Bytes(s.begin(), s.end());
}

struct CqFfmpegCase {
  const char* name;
  const char* args;
};

// Each args string goes to ffmpeg just before "-f swf". The tests choose their checks by the words
// "video", "jpeg" and "mp3" in the case names.
const CqFfmpegCase kCases[] = {
    {"flv video", "-f lavfi -i testsrc=duration=1:size=64x48:rate=5"},
    {"jpeg frames", "-f lavfi -i testsrc=duration=1:size=64x48:rate=5 -c:v mjpeg"},
    {"jpeg frames and mp3",
     "-f lavfi -i testsrc=duration=1:size=64x48:rate=5 -f lavfi -i sine=duration=1:sample_rate=22050 -c:v mjpeg -c:a "
     "libmp3lame"},
    {"mp3 only", "-f lavfi -i sine=duration=1:sample_rate=44100 -c:a libmp3lame"},
};

}  // namespace

TEST(Peers, FfmpegMoviesSurviveAReadWriteRound) {
  if (!fnHave("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  CqScratchFolder scratch;
  for (const CqFfmpegCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const auto source = scratch / "source.swf";
    ASSERT_EQ(fnRun(std::string("ffmpeg -nostdin -loglevel error -y ") + c.args + " -f swf '" + source.string() + "'").first, 0);
    CqSMovie movie;
    CqSParser parser;
    // The same parser, still set to take the header, loads both files in this test.
    parser.fnSetTakeHeader(true);
    ASSERT_NO_THROW(parser.fnLoad(source, movie));
    // Cases with a picture were made at 64x48, so they must give width 64; the mp3-only case must
    // give 320.
    EXPECT_EQ(movie.fnGetWidth(), name.find("video") != std::string::npos || name.find("jpeg") != std::string::npos ? 64 : 320);
    const auto first = scratch / "first.swf";
    CqSSaver::fnSave(first, movie);

    CqSMovie again;
    ASSERT_NO_THROW(parser.fnLoad(first, again));
    const auto second = scratch / "second.swf";
    CqSSaver::fnSave(second, again);
    // The second save must match the first byte for byte, so nothing the saver writes is lost on
    // reload.
    EXPECT_EQ(fnReadBytes(first), fnReadBytes(second)) << "the model keeps every field it writes";

    // What ffmpeg wrote is what the model holds.
    if (name.find("jpeg") != std::string::npos) {
      int bitmaps = 0;
      for (const auto& character : again.m_dictionary)
        if (auto* bitmap = dynamic_cast<CqSBitmap*>(character.get())) {
          ++bitmaps;
          ASSERT_TRUE(bitmap->m_pImage);
          EXPECT_EQ(bitmap->m_pImage->fnGetWidth(), 64u);
          EXPECT_EQ(bitmap->m_pImage->fnGetHeight(), 48u);
        }
      // Bitmaps are counted across the whole dictionary, so the repeated definitions must end up
      // as a single entry.
      EXPECT_EQ(bitmaps, 1) << "ffmpeg redefines one bitmap id every frame";
    }
    if (name.find("mp3") != std::string::npos) {
      ASSERT_TRUE(again.fnGetSoundStream());
      // Every case with mp3 audio must load with stream compression 2.
      EXPECT_EQ(again.fnGetSoundStream()->m_nCompression, 2);
    }
    // The ffprobe checks run only when ffprobe is installed.
    if (fnHave("ffprobe")) {
      const auto [rc, out] = fnRun("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + second.string() + "'");
      EXPECT_EQ(rc, 0);
      if (name.find("mp3") != std::string::npos) {
        EXPECT_NE(out.find("mp3"), std::string::npos) << out;
      }
      if (name == "flv video") {
        EXPECT_NE(out.find("flv"), std::string::npos) << out;
      }
    }
  }
}

TEST(Peers, FfmpegVideoFramesStayWhole) {
  if (!fnHave("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  CqScratchFolder scratch;
  const auto source = scratch / "v.swf";
  ASSERT_EQ(fnRun("ffmpeg -nostdin -loglevel error -y " + std::string(kCases[0].args) + " -f swf '" + source.string() + "'").first, 0);
  CqSMovie movie;
  CqSParser().fnLoad(source, movie);
  const auto out = scratch / "out.swf";
  CqSSaver::fnSave(out, movie);
  // Every VideoFrame body of the source comes back unchanged and in order.
  std::vector<Bytes> before, after;
  for (const CqTestTag& t : fnSplitTags(fnReadBytes(source)))
    if (t.code == 61) before.push_back(t.body);
  for (const CqTestTag& t : fnSplitTags(fnReadBytes(out)))
    if (t.code == 61) after.push_back(t.body);
  // One second at rate 5 gives 5 frames, and their bodies must match the output in the same order.
  EXPECT_EQ(before.size(), 5u);
  EXPECT_EQ(before, after);
}

TEST(Peers, YaswfpListsWhatTheWriterProduces) {
  if (fnRun("/usr/bin/python3 -c 'import yaswfp'").first != 0) GTEST_SKIP() << "python3-yaswfp is not installed";
  CqScratchFolder scratch;
  CqSMovie movie;
  movie.fnSetSize(64, 48);
  CqSParser().fnLoadBytes(fnMovie(fnShape3(1, fnSolid(255, 0, 0, 255)) + fnPlace(1, 1) + fnTag(12, {7, 0}) + fnTag(1, {})), movie);
  const auto path = scratch / "y.swf";
  const Bytes header(40, 0x11);
  CqSSaver::fnSave(path, movie, header);
  // The script prints the frame count and file length on its first line, then each tag's name and
  // payload length.
  const std::string script =
      "import sys\n"
      "from yaswfp import swfparser\n"
      "p = swfparser.parsefile(sys.argv[1])\n"
      "print(p.header.FrameCount, p.header.FileLength)\n"
      "for t in p.tags: print(t.name, len(getattr(t, 'raw_payload', b'')))\n";
  fnWriteTestFile(scratch / "list.py", script);
  const auto [rc, out] = fnRun("/usr/bin/python3 '" + (scratch / "list.py").string() + "' '" + path.string() + "'");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("UnspecifiedObject(tag=998) 40"), std::string::npos) << out;
  EXPECT_NE(out.find("SetBackgroundColor"), std::string::npos) << out;
  EXPECT_NE(out.find("DefineShape3"), std::string::npos) << out;
  EXPECT_NE(out.find("PlaceObject2"), std::string::npos) << out;
  EXPECT_NE(out.find("DoAction"), std::string::npos) << out;
  EXPECT_EQ(out.find("Failing"), std::string::npos) << out;
  // The last place the file's size appears in the output must be right after the first space,
  // which is the file-length field of the header line.
  EXPECT_EQ(out.rfind(std::to_string(fnReadBytes(path).size())), out.find(' ') + 1) << out;
}

// ffmpeg's MJPEG movie defines its bitmap id again in every frame: a
// re-save keeps every frame, as ffmpeg's own frame checksums show.
TEST(Peers, FfmpegMjpegFramesSurviveAResave) {
  if (!fnHave("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  CqScratchFolder scratch;
  const auto source = scratch / "mjpeg.swf";
  ASSERT_EQ(fnRun("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=d=1:r=5:s=64x48 -c:v mjpeg -f swf '" +
                  source.string() + "'")
                .first,
            0);
  CqSMovie movie;
  CqSParser parser;
  parser.fnSetTakeHeader(true);
  parser.fnLoad(source, movie);
  const auto saved = scratch / "saved.swf";
  CqSSaver::fnSave(saved, movie);
  auto frames = [&](const std::filesystem::path& path) {
    const auto [rc, out] = fnRun("ffmpeg -nostdin -loglevel error -i '" + path.string() + "' -map 0:v -c copy -f framemd5 -");
    EXPECT_EQ(rc, 0);
    std::vector<std::string> sums;
    size_t at = 0;
    while (at < out.size()) {
      const size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end - at);
      // Lines starting with '#' are skipped, and the text after a line's last comma is taken as
      // its checksum. The loop also handles a last line with no newline.
      if (!line.empty() && line[0] != '#') sums.push_back(line.substr(line.rfind(',') + 1));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return sums;
  };
  const auto before = frames(source);
  EXPECT_EQ(before.size(), 5u);
  // The resaved movie must give the same five checksums in the same order.
  EXPECT_EQ(frames(saved), before);
}

// An AS3-style movie begins with FileAttributes; saved again, it still does
// (before the package tag and the background), as python3-yaswfp lists it.
TEST(Peers, FileAttributesStayTheFirstTag) {
  if (fnRun("/usr/bin/python3 -c 'import yaswfp'").first != 0) GTEST_SKIP() << "python3-yaswfp is not installed";
  CqScratchFolder scratch;
  CqSMovie movie;
  CqSParser parser;
  parser.fnSetTakeHeader(true);
  // The movie is built with version 9 and FileAttributes first, followed by background and shape
  // tags. The saver then has to add the 12-byte header tag without moving FileAttributes from the
  // front.
  parser.fnLoadBytes(fnMovie(fnTag(69, fnU32(0x08)) + fnTag(9, {1, 2, 3}) + fnShape3(1, fnSolid(9, 9, 9, 255)) + fnPlace(1, 1) +
                                 fnTag(1, {}),
                             9),
                     movie);
  const auto path = scratch / "as3.swf";
  CqSSaver::fnSave(path, movie, Bytes(12, 0x22));
  const std::string script =
      "import sys\n"
      "from yaswfp import swfparser\n"
      "for t in swfparser.parsefile(sys.argv[1]).tags: print(t.name)\n";
  fnWriteTestFile(scratch / "list.py", script);
  const auto [rc, out] = fnRun("/usr/bin/python3 '" + (scratch / "list.py").string() + "' '" + path.string() + "'");
  ASSERT_EQ(rc, 0) << out;
  // FileAttributes must be the first line of the listing and must not appear again later.
  EXPECT_EQ(out.substr(0, out.find('\n')), "FileAttributes") << out;
  EXPECT_EQ(out.find("FileAttributes", 1), std::string::npos) << "written once: " << out;
  EXPECT_NE(out.find("UnspecifiedObject(tag=998)"), std::string::npos) << out;
}
