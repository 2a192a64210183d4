// sigrok-cli as an independent reader of the wires: a test records nets as
// VCD and has one of its protocol decoders say what it saw there.
#pragma once

#include <string>
#include <vector>

#include "command.hpp"

namespace testsupport {

inline bool have_sigrok() {
  return !run("command -v sigrok-cli").out.empty();
}

// The decoder's annotations (and any complaint of sigrok-cli's), one per
// line. The VCD's 1 ps timescale becomes samples of `downsample` ps each.
inline std::string sigrok_decode(const std::string& vcd, unsigned long downsample,
                                 const std::string& decoder, const std::string& annotations = "") {
  return run("sigrok-cli -i " + vcd + " -I vcd:downsample=" + std::to_string(downsample) + " -P " +
             decoder + (annotations.empty() ? "" : " -A " + annotations))
      .out;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t a = 0, b; a < text.size(); a = b + 1) {
    b = text.find('\n', a);
    if (b == std::string::npos) b = text.size();
    if (b > a) lines.push_back(text.substr(a, b - a));
  }
  return lines;
}

}  // namespace testsupport
