// python3-yaswfp's listing of a voice movie, for the voice-note tests.
#pragma once

#include <filesystem>
#include <string>

#include "ScratchFolder.h"
#include "TestPeers.h"

// The movie's top-level timeline: "<frame> <tag> [<name>]" for sprites,
// placements, removals and tags the parser does not know, then "frames",
// the ShowFrames counted and the header's frame count.
inline std::string fnListVoiceMovie(const std::filesystem::path& movie, const std::filesystem::path& scratch) {
  const std::string script =
      "import sys\n"
      "from yaswfp import swfparser\n"
      "swf = swfparser.parsefile(sys.argv[1])\n"
      "frame = 0\n"
      "for t in swf.tags:\n"
      "    if t.name == 'ShowFrame':\n"
      "        frame += 1\n"
      "    elif t.name in ('DefineSprite', 'PlaceObject2', 'RemoveObject2') or t.name.startswith('Unknown'):\n"
      "        print(frame, t.name, getattr(t, 'Name', '') or '')\n"
      "print('frames', frame, swf.header.FrameCount)\n";
  fnWriteTestFile(scratch / "list.py", script);
  if (fnRunProgram({"/usr/bin/python3", (scratch / "list.py").string(), movie.string()}, scratch / "list.txt") != 0)
    return "python3-yaswfp failed";
  return fnReadTestFile(scratch / "list.txt");
}
