// Reads a PCM WAV file as the speaker part writes it (RIFF, one "fmt "
// chunk, one "data" chunk), for tests that listen to what a pin played.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

struct Wav {
  bool ok = false;  // the header is well formed and its sizes match the file
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;
};

inline Wav read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  Wav w;
  if (b.size() < 44) return w;
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{u16(at)} | std::uint32_t{u16(at + 2)} << 16;
  };
  auto tag = [&](std::size_t at, const char* t) {
    return std::string(b.begin() + at, b.begin() + at + 4) == t;
  };
  w.format = u16(20);
  w.channels = u16(22);
  w.rate = u32(24);
  w.bits = u16(34);
  w.ok = tag(0, "RIFF") && tag(8, "WAVE") && tag(12, "fmt ") && u32(16) == 16 && tag(36, "data") &&
         u32(4) == b.size() - 8 && u32(40) == b.size() - 44;
  for (std::size_t at = 44; at + 1 < b.size(); at += 2)
    w.samples.push_back(static_cast<std::int16_t>(u16(at)));
  return w;
}

}  // namespace testsupport
