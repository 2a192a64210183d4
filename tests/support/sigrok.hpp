// sigrok-cli as an independent reader of the wires: a test records nets as
// VCD and has one of its protocol decoders say what it saw there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command.hpp"

namespace testsupport {

inline bool have_sigrok() {
  return !run("command -v sigrok-cli").out.empty();
}

// A copy of `vcd` whose time stamps start near 0: sigrok-cli's VCD input
// steps through every sample before the first stamp even when it skips
// them, so a trace taken late in a run would cost seconds. The shift is a
// whole number of samples: every edge falls in the sample it fell in before.
inline std::string rebased_vcd(const std::string& vcd, unsigned long downsample) {
  std::ifstream in(vcd);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string original = text.str();
  std::string out;
  std::uint64_t base = 0;
  bool stamped = false;
  for (std::size_t a = 0, b; a < original.size(); a = b + 1) {
    b = original.find('\n', a);
    if (b == std::string::npos) b = original.size();
    std::string line = original.substr(a, b - a);
    if (line.size() > 1 && line[0] == '#') {
      const std::uint64_t t = std::stoull(line.substr(1));
      if (!stamped) base = t - t % downsample;
      stamped = true;
      line = "#" + std::to_string(t - base);
    }
    out += line + "\n";
  }
  const std::string path = vcd + ".rebased.vcd";
  std::ofstream(path) << out;
  return path;
}

// The decoder's annotations (and any complaint of sigrok-cli's), one per
// line. The VCD's 1 ps timescale becomes samples of `downsample` ps each.
inline std::string sigrok_decode(const std::string& vcd, unsigned long downsample,
                                 const std::string& decoder, const std::string& annotations = "") {
  const std::string rebased = rebased_vcd(vcd, downsample);
  std::string out =
      run("sigrok-cli -i " + rebased + " -I vcd:downsample=" + std::to_string(downsample) + " -P " +
          decoder + (annotations.empty() ? "" : " -A " + annotations))
          .out;
  std::remove(rebased.c_str());
  return out;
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
