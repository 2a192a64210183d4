// Intel HEX: ":LLAAAATT<data>CC" records, one a line. Data (00), end of file
// (01), extended segment (02) and linear (04) addresses are used; the start
// address records (03, 05) are accepted and ignored, as the chip always
// starts at 0. Every record is checked for its digits, its length, its
// checksum and the length its type requires before any of it is used.
#include <string>
#include <string_view>
#include <vector>

#include "board/loader.hpp"

namespace sim {

namespace {

constexpr unsigned kData = 0, kEnd = 1, kSegment = 2, kStartSegment = 3, kLinear = 4,
                   kStartLinear = 5;
constexpr std::uint64_t kAddressSpace = 1ull << 32;

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The data length each type must have; -1: any.
int required_length(unsigned type) {
  switch (type) {
    case kData: return -1;
    case kEnd: return 0;
    case kSegment:
    case kLinear: return 2;
    case kStartSegment:
    case kStartLinear: return 4;
    default: return -2;
  }
}

class HexReader {
 public:
  HexReader(const std::string& path, Image& img) : path_(path), img_(img) {}

  // One line without its end; returns true at the end-of-file record.
  bool line(std::string_view text) {
    ++lineno_;
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    if (text.empty()) return false;
    if (text[0] != ':' || text.size() < 11 || text.size() % 2 == 0) fail("not an Intel HEX record");
    rec_.clear();
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i < text.size(); i += 2) {
      const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
      if (hi < 0 || lo < 0) fail("not a hexadecimal digit");
      rec_.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
      sum = static_cast<std::uint8_t>(sum + rec_.back());
    }
    if (sum != 0) fail("checksum mismatch");
    const unsigned count = rec_[0], type = rec_[3];
    if (rec_.size() != count + 5u) fail("record length mismatch");
    const int need = required_length(type);
    if (need == -2) fail("unknown record type");
    if (need >= 0 && count != static_cast<unsigned>(need))
      fail("a type " + std::to_string(type) + " record has " + std::to_string(need) +
           " data bytes, not " + std::to_string(count));
    return record(type, static_cast<std::uint32_t>(rec_[1] << 8 | rec_[2]), count);
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    load_failure(path_, "line " + std::to_string(lineno_) + ": " + what);
  }

  bool record(unsigned type, std::uint32_t offset, unsigned count) {
    const std::uint8_t* data = rec_.data() + 4;
    switch (type) {
      case kData: add(std::uint64_t{upper_} + offset, data, count); return false;
      case kEnd: return true;
      case kSegment: upper_ = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << 4; return false;
      case kLinear: upper_ = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << 16; return false;
      default: return false;
    }
  }

  void add(std::uint64_t addr, const std::uint8_t* data, unsigned count) {
    if (addr + count > kAddressSpace) fail("data past the end of the 4 GB address space");
    auto& segs = img_.segments;
    if (!segs.empty() && segs.back().addr + std::uint64_t{segs.back().bytes.size()} == addr) {
      segs.back().bytes.insert(segs.back().bytes.end(), data, data + count);
    } else {
      segs.push_back({static_cast<std::uint32_t>(addr), {data, data + count}});
    }
  }

  const std::string& path_;
  Image& img_;
  std::vector<std::uint8_t> rec_;
  std::uint32_t upper_ = 0;
  unsigned lineno_ = 0;
};

}  // namespace

Image parse_hex(const std::string& path, Bytes file) {
  Image img;
  img.path = path;
  HexReader reader(path, img);
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (reader.line(text.substr(at, end - at))) return img;
    at = end + 1;
  }
  load_failure(path, "Intel HEX file without an end-of-file record");
}

}  // namespace sim
