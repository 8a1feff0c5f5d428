// Sound made and read by real programs for the sound tests: tones from sox,
// speech from espeak-ng (converted by sox), SWF sound streams decoded by
// ffmpeg; and the settings that send the platform's sound to files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Sets an environment setting for the life of the object, then restores it.
class CqScopedSetting {
 public:
  CqScopedSetting(const char* name, const std::string& value);
  ~CqScopedSetting();
  CqScopedSetting(const CqScopedSetting&) = delete;
  CqScopedSetting& operator=(const CqScopedSetting&) = delete;

 private:
  std::string m_strName;
  std::optional<std::string> m_old;
};

// True when the program runs (found on the PATH).
bool fnHaveTool(const char* tool);
// A WAV file of a sine tone made by sox (16 bits).
bool fnMakeToneWav(const std::filesystem::path& path, double seconds, int frequency, int channels = 2,
                   int rate = 11025, double gain = 0.8);
// espeak-ng speaking `text`, converted by sox to `channels` x `rate` x 16 bits.
bool fnMakeSpeechWav(const std::filesystem::path& path, const std::string& text, int channels = 2,
                     int rate = 11025);
// The samples of a WAV file's data chunk as ffmpeg reads them (s16le).
std::vector<int16_t> fnFfmpegDecode(const std::filesystem::path& input, const std::string& inputFormat = {});
// The bytes of a file.
std::vector<uint8_t> fnReadFileBytes(const std::filesystem::path& path);
// The data chunk of a canonical or chunked WAV file (empty when none).
std::vector<uint8_t> fnWavData(const std::filesystem::path& path);
