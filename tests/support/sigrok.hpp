// sigrok-cli as an independent reader of the wires: a test records nets as
// VCD and has one of its protocol decoders say what it saw there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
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
// whole number of samples (`downsample` VCD ticks each): every edge falls in
// the sample it fell in before.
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
// line. The VCD's ticks (1 ns unless it was written otherwise) become
// samples of `downsample` ticks each.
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

// The annotation classes of a decoder (`sigrok-cli -P <id> --show`).
inline std::vector<std::string> sigrok_classes(const std::string& id) {
  const Result r = run("sigrok-cli -P " + id + " --show");
  std::vector<std::string> classes;
  bool in_list = false;
  for (const std::string& line : lines_of(r.out)) {
    if (line == "Annotation classes:") {
      in_list = true;
    } else if (in_list && line.rfind("- ", 0) == 0) {
      classes.push_back(line.substr(2, line.find(':') - 2));
    } else {
      in_list = false;
    }
  }
  EXPECT_FALSE(classes.empty()) << "sigrok-cli lists no annotation classes for " << id << ": "
                                << r.out;
  return classes;
}

// A decoder's annotations by class, each in time order and without the
// "<decoder>-1: " prefix. `decoder` is the -P argument ("spi:clk=pin6:...");
// with no `classes`, every class the decoder has, so that a test can insist
// on nothing else. sigrok-cli's text output does not say which class a line
// is of, hence one run per class (side by side: each is mostly the start of
// sigrok-cli's Python).
using Annotations = std::map<std::string, std::vector<std::string>>;
inline Annotations sigrok_annotations(const std::string& vcd, unsigned long downsample,
                                      const std::string& decoder,
                                      std::vector<std::string> classes = {}) {
  const std::string id = decoder.substr(0, decoder.find(':'));
  if (classes.empty()) classes = sigrok_classes(id);
  const std::string rebased = rebased_vcd(vcd, downsample);
  std::vector<std::future<Result>> runs;
  for (const std::string& c : classes)
    runs.push_back(std::async(std::launch::async, run,
                              "sigrok-cli -i " + rebased +
                                  " -I vcd:downsample=" + std::to_string(downsample) + " -P " +
                                  decoder + " -A " + id + "=" + c));
  Annotations seen;
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const std::string& c = classes[i];
    const Result r = runs[i].get();
    EXPECT_EQ(r.status, 0) << "sigrok-cli, class " << c << ": " << r.out;
    std::vector<std::string>& lines = seen[c];
    const std::string prefix = id + "-1: ";
    for (const std::string& line : lines_of(r.out))
      lines.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
  }
  std::remove(rebased.c_str());
  return seen;
}

}  // namespace testsupport
