// sigrok-cli as an independent reader of the wires: a test records nets as
// VCD and has one of its protocol decoders say what it saw there.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
// the sample it fell in before. Each copy has a name of its own: decodes of
// one trace may run side by side, each removing its copy when done.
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
  static std::atomic<unsigned> copies{0};
  const std::string path = vcd + "." + std::to_string(copies++) + ".rebased.vcd";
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

// A decoder's annotation classes and the row each is shown in (by the row's
// description, as sigrok-cli's trace output names it), from `sigrok-cli -P
// <id> --show`, asked once per decoder.
struct DecoderShape {
  std::vector<std::string> classes;
  std::map<std::string, std::string> row_of;
};

inline DecoderShape read_decoder_shape(const std::string& id) {
  const Result r = run("sigrok-cli -P " + id + " --show");
  DecoderShape shape;
  enum { kNone, kClasses, kRows } section = kNone;
  for (const std::string& line : lines_of(r.out)) {
    if (line == "Annotation classes:") {
      section = kClasses;
    } else if (line == "Annotation rows:") {
      section = kRows;
    } else if (line.rfind("- ", 0) != 0) {
      section = kNone;
    } else if (section == kClasses) {
      shape.classes.push_back(line.substr(2, line.find(':') - 2));
    } else if (section == kRows) {
      // "- rx-data (RX): rx-data, rx-start, rx-stop"
      const std::size_t open = line.find(" ("), close = line.find("): ");
      if (open == std::string::npos || close == std::string::npos) continue;
      const std::string row = line.substr(open + 2, close - open - 2);
      std::string members = line.substr(close + 3) + ",";
      for (std::size_t a = 0, b; (b = members.find(',', a)) != std::string::npos; a = b + 1) {
        std::string c = members.substr(a, b - a);
        c.erase(0, c.find_first_not_of(' '));
        if (!c.empty()) shape.row_of[c] = row;
      }
    }
  }
  EXPECT_FALSE(shape.classes.empty())
      << "sigrok-cli lists no annotation classes for " << id << ": " << r.out;
  return shape;
}

inline const DecoderShape& decoder_shape(const std::string& id) {
  static std::map<std::string, DecoderShape> known;
  auto it = known.find(id);
  if (it == known.end()) it = known.emplace(id, read_decoder_shape(id)).first;
  return it->second;
}

// The annotation classes of a decoder.
inline std::vector<std::string> sigrok_classes(const std::string& id) {
  return decoder_shape(id).classes;
}

// The classes in runs of sigrok-cli that can each tell its classes apart:
// no two of a run share a row. A class of no row runs alone.
inline std::vector<std::vector<std::string>> runs_of(const DecoderShape& shape,
                                                     const std::vector<std::string>& classes) {
  struct Run {
    std::vector<std::string> classes, rows;
    bool alone = false;  // a class of no row
  };
  std::vector<Run> runs;
  for (const std::string& c : classes) {
    const auto row = shape.row_of.find(c);
    if (row == shape.row_of.end()) {
      runs.push_back({{c}, {}, true});
      continue;
    }
    auto fits = [&](const Run& r) {
      return !r.alone && std::find(r.rows.begin(), r.rows.end(), row->second) == r.rows.end();
    };
    auto it = std::find_if(runs.begin(), runs.end(), fits);
    if (it == runs.end()) it = runs.insert(runs.end(), Run{});
    it->classes.push_back(c);
    it->rows.push_back(row->second);
  }
  std::vector<std::vector<std::string>> out;
  for (Run& r : runs) out.push_back(std::move(r.classes));
  return out;
}

// One line of sigrok-cli's trace output, {"ph": "B", ..., "tid": ROW, "name":
// TEXT}: the row and the text (JSON escapes undone), if it starts an
// annotation.
inline bool trace_event(const std::string& line, std::string& row, std::string& text) {
  if (line.find("\"ph\": \"B\"") == std::string::npos) return false;
  const auto field = [&](const std::string& key, std::string& out) {
    std::size_t at = line.find("\"" + key + "\": \"");
    if (at == std::string::npos) return false;
    out.clear();
    for (at += key.size() + 5; at < line.size() && line[at] != '"'; ++at) {
      if (line[at] == '\\' && at + 1 < line.size()) ++at;
      out.push_back(line[at]);
    }
    return true;
  };
  return field("tid", row) && field("name", text);
}

// A decoder's annotations by class, each in time order and without the
// "<decoder>-1: " prefix; anything else sigrok-cli prints goes with the
// first class of its run. `decoder` is the -P argument ("spi:clk=pin6:...");
// with no `classes`, every class the decoder has, so that a test can insist
// on nothing else. sigrok-cli's trace output names the row of each
// annotation, not its class: classes of different rows share a run, the
// others take one each (side by side: each is mostly the start of
// sigrok-cli's Python).
using Annotations = std::map<std::string, std::vector<std::string>>;
inline Annotations sigrok_annotations(const std::string& vcd, unsigned long downsample,
                                      const std::string& decoder,
                                      std::vector<std::string> classes = {}) {
  const std::string id = decoder.substr(0, decoder.find(':'));
  const DecoderShape& shape = decoder_shape(id);
  if (classes.empty()) classes = shape.classes;
  const std::string rebased = rebased_vcd(vcd, downsample);
  const std::vector<std::vector<std::string>> batches = runs_of(shape, classes);
  std::vector<std::future<Result>> runs;
  for (const std::vector<std::string>& batch : batches) {
    std::string shown = id + "=";
    for (std::size_t i = 0; i < batch.size(); ++i) shown += (i ? ":" : "") + batch[i];
    runs.push_back(std::async(std::launch::async, run,
                              "sigrok-cli -i " + rebased +
                                  " -I vcd:downsample=" + std::to_string(downsample) + " -P " +
                                  decoder + " -A " + shown + " --protocol-decoder-jsontrace"));
  }
  Annotations seen;
  for (const std::string& c : classes) seen[c];
  for (std::size_t i = 0; i < batches.size(); ++i) {
    const std::vector<std::string>& batch = batches[i];
    const Result r = runs[i].get();
    EXPECT_EQ(r.status, 0) << "sigrok-cli, classes " << batch.front() << "...: " << r.out;
    std::map<std::string, std::string> class_of;  // row -> the run's class in it
    for (const std::string& c : batch) {
      const auto row = shape.row_of.find(c);
      class_of[row == shape.row_of.end() ? "" : row->second] = c;
    }
    for (const std::string& line : lines_of(r.out)) {
      std::string row, text;
      if (trace_event(line, row, text)) {
        const auto c = class_of.find(row);
        seen[c != class_of.end() ? c->second
             : batch.size() == 1 ? batch.front()
                                 : row]
            .push_back(text);
      } else if (line != "{\"traceEvents\": [" && line != "]}" &&
                 line.find("\"ph\": \"E\"") == std::string::npos) {
        seen[batch.front()].push_back(line);
      }
    }
  }
  std::remove(rebased.c_str());
  return seen;
}

}  // namespace testsupport
