// A memory part's content kept in a file across runs (file= of the EEPROMs):
// loaded when the part is made, saved after each write that changed it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace sim {

// Replaces `memory` with the file's bytes when `path` exists. A file that
// cannot be read, or does not hold exactly memory.size() bytes, throws
// OptionError on key "file" ("eeprom25: file=x.bin holds 10 bytes; a 25lc256
// holds 32768"); a missing file leaves `memory` as it is (it is created at
// the first save).
void load_content_file(const std::string& part, const std::string& device, const std::string& path,
                       std::vector<std::uint8_t>& memory);

// Writes `memory` to `path`; a failure is Log::output_failed() ("PATH:
// cannot write the content of WHO (No space left on device)"), which ends
// the run.
void save_content_file(Log& log, const std::string& who, const std::string& path,
                       const std::vector<std::uint8_t>& memory);

}  // namespace sim
