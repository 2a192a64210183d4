/*
 * Answers GDB remote-protocol packets one at a time: handle() picks the command by its first
 * character and passes the remaining text to a helper, which parses the fields, acts on the target
 * and builds the reply. No state is kept here between packets; registers, memory and breakpoints
 * belong to the target. The parsers signal malformed text with an empty optional or false, which
 * the commands turn into E01, whereas an empty reply tells GDB that a request is not supported.
 */
#include "io/gdb_commands.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "io/gdb_memory_map.hpp"
#include "io/gdb_monitor.hpp"

namespace sim::gdb {

namespace {

constexpr char kHex[] = "0123456789abcdef";
// r0-r15 take 0-15, f0-f7 take 16-23 and fps is 24, which puts CPSR at 25. An FPA register is 12
// bytes, hence 24 hex digits.
constexpr unsigned kCpsrIndex = 25;  // in the classic ARM register numbering
constexpr std::size_t kFpaRegs = 8, kFpaRegHex = 24;
constexpr std::uint64_t kAddressSpace = 1ull << 32;
// Escaping at most doubles a byte: a qXfer part this long still fits a packet.
constexpr std::size_t kMaxXferPart = (kMaxPacket - 1) / 2;

const Reply kError{"E01"};
const Reply kOk{"OK"};

void put_le32(std::string& out, std::uint32_t v) {
  // Least significant byte first, high digit first within a byte: 0x12345678 becomes "78563412".
  for (int i = 0; i < 4; ++i) {
    const auto b = static_cast<std::uint8_t>(v >> (8 * i));
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hex_bytes(std::string_view s, std::vector<std::uint8_t>& out) {
  // Bytes are appended as they are parsed, so after a false return `out` may hold the start of the
  // data and must not be used.
  if (s.size() % 2) return false;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return true;
}

// A register value as GDB sends it: eight hex digits, least significant byte first.
std::optional<std::uint32_t> le32_of(std::string_view s) {
  std::vector<std::uint8_t> b;
  if (s.size() < 8 || !hex_bytes(s.substr(0, 8), b)) return std::nullopt;
  return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
}

// A whole field of hex digits whose value fits 32 bits.
std::optional<std::uint32_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const int d = nibble(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<unsigned>(d);
    // Tested after every digit, so v cannot overflow 64 bits however long the field is: "ffffffff"
    // passes, "100000000" fails at its ninth digit.
    if (v >= kAddressSpace) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

struct Range {
  std::uint32_t addr;
  std::uint32_t len;
};

// "addr,len"
std::optional<Range> range_of(std::string_view s) {
  const auto comma = s.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto addr = number(s.substr(0, comma)), len = number(s.substr(comma + 1));
  if (!addr || !len) return std::nullopt;
  return Range{*addr, *len};
}

std::string read_registers(GdbTarget& t) {
  std::string out;
  for (unsigned r = 0; r < 16; ++r) put_le32(out, t.reg(r));
  out.append(kFpaRegs * kFpaRegHex, '0');  // f0-f7: no FPA on this core
  out.append(8, '0');                      // fps
  put_le32(out, t.reg(16));
  return out;
}

Reply write_registers(GdbTarget& t, std::string_view arg) {
  // Must match the layout read_registers() produces: 128 digits of r0-r15, 192 of f0-f7 and 8 of
  // fps put CPSR at digit 328.
  constexpr std::size_t kCpsrAt = 16 * 8 + kFpaRegs * kFpaRegHex + 8;
  if (arg.size() < 16 * 8) return kError;  // not even r0-r15
  std::vector<std::uint32_t> values;
  for (unsigned r = 0; r < 16; ++r) {
    const auto v = le32_of(arg.substr(8 * r));
    if (!v) return kError;
    values.push_back(*v);
  }
  std::optional<std::uint32_t> cpsr;
  // A packet that ends before a full CPSR field is accepted and leaves CPSR as it is.
  if (arg.size() >= kCpsrAt + 8 && !(cpsr = le32_of(arg.substr(kCpsrAt)))) return kError;
  // Registers are set only after every field has parsed, so a malformed packet changes none of
  // them.
  for (unsigned r = 0; r < values.size(); ++r) t.set_reg(r, values[r]);
  if (cpsr) t.set_reg(16, *cpsr);
  return kOk;
}

Reply read_register(GdbTarget& t, std::string_view arg) {
  const auto n = number(arg);
  if (!n) return kError;
  std::string out;
  // CPSR is tested before the FPA range. Number 24 (fps) falls through to the last case and reads
  // as eight zeros, as does any higher number but 25.
  if (*n < 16)
    put_le32(out, t.reg(*n));
  else if (*n == kCpsrIndex)
    put_le32(out, t.reg(16));
  else if (*n < 16 + kFpaRegs)
    out.assign(kFpaRegHex, '0');
  else
    out.assign(8, '0');
  return {out};
}

Reply write_register(GdbTarget& t, std::string_view arg) {
  const auto eq = arg.find('=');
  if (eq == std::string_view::npos) return kError;
  const auto n = number(arg.substr(0, eq));
  const auto v = le32_of(arg.substr(eq + 1));
  if (!n || !v) return kError;
  // Writes to other register numbers are dropped yet answered OK. A 24-digit FPA value gets this
  // far because le32_of() looks at the first eight digits only.
  if (*n < 16)
    t.set_reg(*n, *v);
  else if (*n == kCpsrIndex)
    t.set_reg(16, *v);
  return kOk;
}

Reply read_memory(GdbTarget& t, std::string_view arg) {
  const auto r = range_of(arg);
  if (!r) return kError;
  std::uint64_t len = r->len;
  if (len > kMaxRead) len = kMaxRead;
  // Cut at the top of the address space: 0x20 bytes from 0xFFFFFFF0 become 0x10. GDB accepts a
  // reply shorter than it asked for.
  if (r->addr + len > kAddressSpace) len = kAddressSpace - r->addr;
  std::vector<std::uint8_t> bytes;
  if (!t.read_memory(r->addr, static_cast<std::size_t>(len), bytes)) return kError;
  std::string out;
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return {out};
}

Reply write_memory(GdbTarget& t, std::string_view arg) {
  const auto colon = arg.find(':');
  if (colon == std::string_view::npos) return kError;
  const auto r = range_of(arg.substr(0, colon));
  std::vector<std::uint8_t> bytes;
  // The data must be exactly as long as announced. The sum is taken in 64 bits, so a range may end
  // at 4 GiB but not wrap past it.
  if (!r || !hex_bytes(arg.substr(colon + 1), bytes) || bytes.size() != r->len ||
      std::uint64_t{r->addr} + r->len > kAddressSpace)
    return kError;
  if (bytes.empty()) return kOk;
  return t.write_memory(r->addr, bytes) ? kOk : kError;
}

// "c[addr]" and "s[addr]": resume at addr if given.
bool resume_at(GdbTarget& t, std::string_view arg) {
  if (arg.empty()) return true;
  const auto pc = number(arg);
  if (!pc) return false;
  t.set_reg(15, *pc);
  return true;
}

Reply breakpoint(GdbTarget& t, std::string_view arg, bool on) {
  // Z0 software, Z1 hardware; watchpoints (Z2-Z4) are not supported.
  if (arg.size() < 2 || (arg[0] != '0' && arg[0] != '1') || arg[1] != ',') return {""};
  // The field after the address is the breakpoint kind; range_of() requires it, but it is not
  // used. Z0 and Z1 set the same breakpoint, so removing either type at an address clears it.
  const auto r = range_of(arg.substr(2));
  if (!r) return kError;
  t.set_breakpoint(r->addr, on);
  return kOk;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "offset,length" of `document`: "m" and a part when more follows, "l" and the rest.
Reply xfer_read(const std::string& document, std::string_view arg) {
  const auto r = range_of(arg);
  if (!r) return kError;
  // An offset at or past the end finishes the transfer, and this also keeps substr() below from
  // throwing.
  if (r->addr >= document.size()) return {"l"};
  const std::string part = document.substr(r->addr, std::min<std::size_t>(r->len, kMaxXferPart));
  // Measured on the unescaped part, because GDB's offsets count document bytes: of 10 bytes, "0,4"
  // gives "m" and "6,8" gives "l" with the last four.
  const bool last = r->addr + part.size() >= document.size();
  return {(last ? "l" : "m") + escape_binary(part)};
}

std::string supported() {
  std::string out = "PacketSize=";
  // Writes exactly four hex digits, so kMaxPacket has to stay below 0x10000.
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(kMaxPacket >> shift) & 15]);
  return out + ";qXfer:memory-map:read+";
}

Reply query(GdbTarget& t, std::string_view p) {
  constexpr std::string_view kMemoryMap = "qXfer:memory-map:read::", kMonitor = "qRcmd,";
  if (starts_with(p, "qSupported")) return {supported()};
  if (starts_with(p, kMemoryMap))
    return xfer_read(memory_map_xml(t.memory_regions()), p.substr(kMemoryMap.size()));
  if (starts_with(p, kMonitor)) {
    std::string command;
    if (!from_hex(std::string(p.substr(kMonitor.size())), command)) return kError;
    return monitor(t, command);
  }
  if (p == "qAttached") return {"1"};
  // The board is presented as a single thread with id 1; the three thread replies have to agree on
  // that.
  if (p == "qC") return {"QC1"};
  if (p == "qfThreadInfo") return {"m1"};
  if (p == "qsThreadInfo") return {"l"};
  return {""};
}

bool all_flash(GdbTarget& t, std::uint32_t addr, std::size_t n) {
  // The bytes must fit inside one flash region; a write spanning two adjacent ones is refused.
  // Subtracting the start, rather than adding n to the address, avoids wrapping at the top of
  // memory.
  for (const MemoryRegion& r : t.memory_regions())
    if (r.kind == MemoryRegion::Kind::Flash && addr >= r.start && addr - r.start <= r.length &&
        n <= r.length - (addr - r.start))
      return true;
  return false;
}

// "vFlashWrite:addr:binary"
Reply flash_write(GdbTarget& t, std::string_view arg) {
  // Only the first colon separates; the binary data after it may contain more.
  const auto colon = arg.find(':');
  if (colon == std::string_view::npos) return kError;
  const auto addr = number(arg.substr(0, colon));
  std::string bytes;
  if (!addr || !unescape_binary(std::string(arg.substr(colon + 1)), bytes) ||
      !all_flash(t, *addr, bytes.size()))
    return kError;
  if (bytes.empty()) return kOk;
  return t.write_memory(*addr, std::vector<std::uint8_t>(bytes.begin(), bytes.end())) ? kOk
                                                                                      : kError;
}

// GDB's flash commands: the blocks are erased, then written, then done.
Reply v_command(GdbTarget& t, std::string_view p) {
  constexpr std::string_view kErase = "vFlashErase:", kWrite = "vFlashWrite:";
  if (starts_with(p, kErase)) {
    const auto r = range_of(p.substr(kErase.size()));
    return r && t.erase_flash(r->addr, r->len) ? kOk : kError;
  }
  if (starts_with(p, kWrite)) return flash_write(t, p.substr(kWrite.size()));
  // Erases and writes were handed to the target as they came, so nothing is queued here to finish.
  if (p == "vFlashDone") return kOk;
  return {""};
}

}  // namespace

Reply handle(GdbTarget& target, const std::string& packet) {
  // Needed before substr(1), which throws on an empty string.
  if (packet.empty()) return {""};
  const std::string_view arg = std::string_view(packet).substr(1);
  switch (packet[0]) {
    case '?': return {"S05"};
    case 'g': return {read_registers(target)};
    case 'G': return write_registers(target, arg);
    case 'p': return read_register(target, arg);
    case 'P': return write_register(target, arg);
    case 'm': return read_memory(target, arg);
    case 'M': return write_memory(target, arg);
    case 'c':
      if (!resume_at(target, arg)) return kError;
      // GDB expects the stop reply only once the target halts, so this asks the caller to continue
      // instead of answering S05 as a step does.
      return {"", false, Reply::Then::Continue};
    case 's':
      if (!resume_at(target, arg)) return kError;
      target.step();
      return {"S05"};
    case 'Z': return breakpoint(target, arg, true);
    case 'z': return breakpoint(target, arg, false);
    case 'D': return {"OK", true, Reply::Then::Detach};
    case 'k': return {"", false, Reply::Then::Kill};
    // With one thread, selecting a thread or asking whether it is alive can simply succeed.
    case 'H':
    case 'T': return kOk;
    case 'q': return query(target, packet);
    case 'v': return v_command(target, packet);
    default: return {""};
  }
}

}  // namespace sim::gdb
