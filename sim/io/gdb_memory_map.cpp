/*
 * Builds the XML text in one pass over the regions, in the order given; an empty list still yields
 * a complete document with an empty memory-map element.
 */
#include "io/gdb_memory_map.hpp"

#include <cstdio>

namespace sim::gdb {

namespace {

std::string hex_number(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v));
  return buf;
}

const char* kind_name(MemoryRegion::Kind k) {
  switch (k) {
    case MemoryRegion::Kind::Flash: return "flash";
    case MemoryRegion::Kind::Rom: return "rom";
    case MemoryRegion::Kind::Ram: break;
  }
  return "ram";
}

}  // namespace

std::string memory_map_xml(const std::vector<MemoryRegion>& regions) {
  std::string xml = "<?xml version=\"1.0\"?>\n<memory-map>\n";
  for (const MemoryRegion& r : regions) {
    xml += std::string("  <memory type=\"") + kind_name(r.kind) + "\" start=\"" +
           hex_number(r.start) + "\" length=\"" + hex_number(r.length) + "\"";
    // Only flash has a child element, so its tag stays open for the erase block size; RAM and ROM
    // close their tag at once.
    if (r.kind == MemoryRegion::Kind::Flash)
      xml += ">\n    <property name=\"blocksize\">" + hex_number(r.block_size) +
             "</property>\n  </memory>\n";
    else
      xml += "/>\n";
  }
  return xml + "</memory-map>\n";
}

}  // namespace sim::gdb
