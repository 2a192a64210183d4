/*
 * Moves a memory part's bytes between a vector and a file, as raw binary with no header. Loading
 * accepts a missing file and checks everything else before touching the vector; saving rewrites
 * the whole file and reports a failure through the log instead of throwing.
 */
#include "parts/content_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "parts/part.hpp"

namespace sim {

void load_content_file(const std::string& part, const std::string& device, const std::string& path,
                       std::vector<std::uint8_t>& memory) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  const auto unreadable = [&] { return OptionError("file", part + ": cannot read file=" + path); };
  if (!std::filesystem::is_regular_file(path, ec)) throw unreadable();
  // Read into a separate vector, so memory keeps its old content if a check below throws.
  std::vector<std::uint8_t> bytes;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw unreadable();
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // A read failure thrown by the stream becomes the same OptionError as a file that will not
    // open.
    throw unreadable();
  }
  if (bytes.size() != memory.size())
    throw OptionError("file", part + ": file=" + path + " holds " + std::to_string(bytes.size()) +
                                  " bytes; a " + device + " holds " +
                                  std::to_string(memory.size()));
  memory = std::move(bytes);
}

void save_content_file(Log& log, const std::string& who, const std::string& path,
                       const std::vector<std::uint8_t>& memory) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(memory.data()),
            static_cast<std::streamsize>(memory.size()));
  out.flush();  // a small device's bytes would otherwise fail unseen at close
  if (!out)
    log.output_failed(path + ": cannot write the content of " + who + " (" + std::strerror(errno) +
                      ")");
}

}  // namespace sim
