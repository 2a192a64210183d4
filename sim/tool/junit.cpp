/*
 * Builds the whole report as one string and leaves writing it to a separate call. junit_report()
 * goes over the results twice, because the suite's opening tag carries totals that must be known
 * before the first test case is added. Names and messages pass through xml_escaped(), which hands
 * well-formed stretches to escape_valid() and spells out the bytes that break UTF-8.
 */
#include "tool/junit.hpp"

#include <cstdio>
#include <fstream>

#include "core/utf8.hpp"

namespace sim::cli {

namespace {

std::string hex_byte(unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", c);
  return buf;
}

// Expects valid UTF-8: bytes from 0x80 up are copied as they are, which keeps multi-byte
// characters whole.
void escape_valid(std::string_view text, std::string& out) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
          out += hex_byte(c);
        else
          out.push_back(ch);
    }
  }
}

std::string seconds(Picos t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(t) / double(kPicosPerSecond));
  return buf;
}

}  // namespace

std::string xml_escaped(const std::string& text) {
  std::string out;
  std::string_view rest = text;
  while (!rest.empty()) {
    // For the bytes 41 FF 42, the first pass copies A, writes \xFF and drops both; the second
    // finds nothing invalid, copies B and leaves the loop.
    const std::size_t bad = first_invalid_utf8(rest);
    escape_valid(rest.substr(0, bad), out);
    if (bad == std::string_view::npos) break;
    out += hex_byte(static_cast<unsigned char>(rest[bad]));
    rest.remove_prefix(bad + 1);
  }
  return out;
}

std::string junit_report(const std::string& suite, const std::string& file,
                         const std::vector<StepResult>& results) {
  unsigned failures = 0, skipped = 0;
  Picos total = 0;
  for (const StepResult& r : results) {
    failures += r.status == StepResult::Status::Failed;
    skipped += r.status == StepResult::Status::NotRun;
    // Step ends are points on one clock, not durations, so the last step that ran gives the total:
    // ends at 1 s and 3 s make 3 s, not 4.
    if (r.status != StepResult::Status::NotRun) total = r.end;
  }
  const std::string name = xml_escaped(suite);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  xml += "  <testsuite name=\"" + name + "\" tests=\"" + std::to_string(results.size()) +
         "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
         std::to_string(skipped) + "\" time=\"" + seconds(total) + "\">\n";
  for (const StepResult& r : results) {
    const std::string test =
        xml_escaped(file + ":" + std::to_string(r.step->line) + " " + r.step->summary);
    xml += "    <testcase classname=\"" + name + "\" name=\"" + test + "\" time=\"" +
           seconds(r.status == StepResult::Status::NotRun ? 0 : r.end - r.start) + "\"";
    if (r.status == StepResult::Status::Passed) {
      xml += "/>\n";
      continue;
    }
    xml += ">\n";
    if (r.status == StepResult::Status::NotRun) {
      xml += "      <skipped message=\"not run: an earlier step failed\"/>\n";
    } else {
      const std::string why = xml_escaped(r.message);
      xml += "      <failure message=\"" + why + "\">" + test + " failed at " +
             xml_escaped(seconds(r.end)) + " s of simulated time: " + why + "</failure>\n";
    }
    xml += "    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

bool write_junit(const std::string& path, const std::string& report) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << report;
  // Closing flushes what is still buffered, so a full disk may show only here; the stream is
  // therefore tested afterwards. A failed open also ends up as false.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace sim::cli
