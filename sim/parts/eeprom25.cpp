/*
 * Plays an SPI EEPROM purely from edges on its nets. CS falling opens a command, rising SCK edges
 * shift bits in, and each full byte moves phase_ on from instruction to address to data. Falling
 * SCK edges send the bits of READ and RDSR. Writes and changes to the write-enable latch take
 * effect only when CS rises, in end_command(). Memory and the protection bits change later still,
 * when the scheduled end of the write cycle runs. SI and SO may share one net, in which case
 * output bits can be held back until the master lets go.
 */
#include "parts/eeprom25.hpp"

#include <cctype>
#include <memory>

#include "core/hex.hpp"
#include "parts/content_file.hpp"
#include "parts/part_options.hpp"

namespace sim {

namespace {

// Name, size, page, address bytes, A8 in the instruction.
const Eeprom25Geometry kGeometries[] = {
    {"25lc040", 512, 16, 1, true},       {"25lc080", 1024, 16, 2, false},
    {"25lc160", 2048, 16, 2, false},     {"25lc320", 4096, 32, 2, false},
    {"25lc640", 8192, 32, 2, false},     {"25lc128", 16384, 64, 2, false},
    {"25lc256", 32768, 64, 2, false},    {"25lc512", 65536, 128, 2, false},
    {"25lc1024", 131072, 256, 3, false},
};

// Carries the ninth address bit on parts with a8_in_instruction: their one address byte reaches
// only 256 of the 512 bytes.
constexpr std::uint8_t kA8 = 1u << 3;

}  // namespace

std::optional<Eeprom25Geometry> Eeprom25Geometry::find(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& g : kGeometries)
    if (key == g.name) return g;
  return std::nullopt;
}

// Built from the table, so a new row also appears in the error message for an unknown size.
std::string Eeprom25Geometry::names() {
  std::string s;
  for (const auto& g : kGeometries) s += (s.empty() ? "" : ", ") + std::string(g.name);
  return s;
}

Eeprom25::Eeprom25(BoardContext& ctx, Config config)
    : sched_(ctx.sched),
      nets_(ctx.nets),
      log_(ctx.log),
      config_(std::move(config)),
      driver_(ctx.nets.add_driver("eeprom25 " + config_.name)),
      memory_(config_.geometry.size, 0xFF),
      shared_data_(config_.si == config_.so) {
  if (!config_.file.empty())
    load_content_file("eeprom25", config_.geometry.name, config_.file, memory_);
  listeners_.push_back(nets_.on_edge(config_.cs, [this](NetId, bool level) { on_select(level); }));
  listeners_.push_back(nets_.on_edge(config_.sck, [this](NetId, bool level) { on_clock(level); }));
  listeners_.push_back(nets_.on_edge(config_.si, [this](NetId, bool) { on_data_in(); }));
  if (shared_data_)
    listeners_.push_back(nets_.on_drive(config_.so, [this](NetId, std::optional<double>) {
      // Not from inside the net's own resolution: an event at this instant,
      // which runs before the master's next register access.
      if (held_back_ && !master_drives() && !release_event_)
        release_event_ = sched_.schedule(sched_.now(), [this] {
          // Cleared first so that a later release can schedule again. The condition is tested once
          // more because the bit may have been sent or dropped, or the net driven again, since the
          // event was scheduled.
          release_event_ = 0;
          if (held_back_ && !master_drives()) put_out(*held_back_);
        });
    }));
  // If CS is already low, no falling edge will come to open the first command, so it is opened
  // here.
  if (!nets_.level(config_.cs)) on_select(false);
}

// The listeners and both scheduled events capture this, so they must be gone before the object is.
Eeprom25::~Eeprom25() {
  for (const auto id : listeners_) nets_.remove_listener(id);
  sched_.cancel(cycle_event_);
  sched_.cancel(release_event_);
  nets_.drive(config_.so, driver_, Drive::Release);
}

// insert() succeeds only the first time for a kind, so a mistake repeated in a loop gives one
// message. Callers that share a kind share that one message: after a WRITE without WREN, a WRSR
// without WREN stays silent.
void Eeprom25::report(const std::string& kind, const std::string& text) {
  if (reported_.insert(kind).second) log_.protocol("eeprom25 " + config_.name + ": " + text);
}

// The Ignore phase lasts until CS falls again. Until then on_byte() discards what arrives, and
// end_command() returns without acting on it.
void Eeprom25::ignore(const std::string& kind, const std::string& why) {
  report(kind, why);
  phase_ = Phase::Ignore;
  output_ = false;
  drive_out(Drive::Release);
}

// The device's own driver is on this net too and has to be left out, or its own output would look
// like the master's.
bool Eeprom25::master_drives() const {
  for (const auto who : nets_.push_pull_drivers(config_.so))
    if (who != driver_) return true;
  return false;
}

// With SI and SO on one net the master drives it until it turns its pin
// round, a moment after the falling edge where the device's first data bit
// is due: the device holds its bit back until the net is free, so that
// overlap is no fight. A master still driving at the next rising edge does
// fight the device (see on_clock).
void Eeprom25::drive_out(Drive how) {
  // Every new bit, and every release, replaces a bit still waiting, so an outdated one can't reach
  // the net later.
  held_back_.reset();
  if (shared_data_ && how != Drive::Release && master_drives()) {
    held_back_ = how;
    return;
  }
  put_out(how);
}

// The value is passed by copy, which matters because callers hand in *held_back_ and the reset
// empties it.
void Eeprom25::put_out(Drive how) {
  held_back_.reset();
  nets_.drive(config_.so, driver_, how);
}

void Eeprom25::on_select(bool cs_level) {
  if (!cs_level) {
    selected_ = true;
    clocked_ = false;
    phase_ = Phase::Instruction;
    bits_ = 0;
    shift_in_ = 0;
    data_.clear();
    command_.clear();
    output_ = false;
    read_count_ = 0;
    return;
  }
  if (!selected_) return;
  // Must run while phase_, bits_ and data_ still describe the command, as they decide whether it
  // takes effect.
  end_command();
  selected_ = false;
  output_ = false;
  drive_out(Drive::Release);
}

void Eeprom25::on_clock(bool rising) {
  if (!selected_) return;
  // SI may change freely before the first clock edge, even with SCK resting high as in mode 3.
  // on_data_in() therefore checks SI only after this is set.
  clocked_ = true;
  if (rising) {
    if (held_back_) put_out(*held_back_);  // the master still drives: contention
    // On a shared net the device does not read its own data back.
    if (!(shared_data_ && output_)) take_bit(nets_.level(config_.si));
    return;
  }
  if (!output_) return;
  // A byte is fetched only when its first bit is due, so each status byte of a long RDSR shows the
  // register as it is at that moment.
  if (out_bits_ % 8 == 0) shift_out_ = output_byte();
  // The highest bit goes first: out_bits_ 0 selects bit 7, and out_bits_ 7 selects bit 0.
  const bool bit = (shift_out_ >> (7 - out_bits_ % 8)) & 1u;
  ++out_bits_;
  drive_out(bit ? Drive::High : Drive::Low);
}

// In modes 0 and 3 the master changes SI only while SCK is low.
void Eeprom25::on_data_in() {
  if (!selected_ || !clocked_ || phase_ == Phase::Ignore || !nets_.level(config_.sck)) return;
  if (shared_data_ && output_) return;  // the device's own data
  ignore("mode",
         "SI changed while SCK was high: the master is not in SPI mode 0 or 3, command ignored");
}

// bits_ runs on through the whole command instead of restarting at each byte, so end_command() can
// tell whether CS rose on a byte boundary. shift_in_ needs no clearing, since eight shifts push
// out the previous byte.
void Eeprom25::take_bit(bool bit) {
  ++bits_;
  shift_in_ = static_cast<std::uint8_t>((shift_in_ << 1) | (bit ? 1 : 0));
  if (bits_ % 8 != 0) return;
  command_.push_back(shift_in_);
  on_byte(shift_in_);
}

void Eeprom25::on_byte(std::uint8_t byte) {
  switch (phase_) {
    case Phase::Instruction: on_instruction(byte); break;
    case Phase::Address:
      // address_ starts out as the A8 bit from the instruction. On a 25lc040, A8 = 1 and address
      // byte 0x20 give 0x120.
      address_ = (address_ << 8) | byte;
      if (--address_bytes_left_ > 0) break;
      // Drops address bits beyond the device: on a 25lc256, 0x9234 becomes 0x1234. The size must
      // be a power of two for this mask.
      address_ &= config_.geometry.size - 1;
      phase_ = Phase::Data;
      if (instruction_ == READ) {
        read_from_ = address_;
        // This happens on the rising edge of the last address bit, so the next falling edge
        // already sends the first data bit.
        begin_output();
      }
      break;
    case Phase::Data:
      if (instruction_ == WRITE || instruction_ == WRSR) data_.push_back(byte);
      break;
    case Phase::Ignore: break;
  }
}

void Eeprom25::on_instruction(std::uint8_t byte) {
  std::uint8_t base = byte;
  unsigned a8 = 0;
  // Only READ and WRITE give up the bit. Any other instruction is compared whole, so a stray bit
  // there isn't silently removed.
  if (config_.geometry.a8_in_instruction && ((byte & ~kA8) == READ || (byte & ~kA8) == WRITE)) {
    base = static_cast<std::uint8_t>(byte & ~kA8);
    a8 = (byte & kA8) ? 1 : 0;
  }
  instruction_ = base;
  // Tested before the switch, so during a write cycle no other instruction can change the address,
  // the latch or the data.
  if (busy_ && base != RDSR) {
    ignore("busy", "instruction " + hex(byte, 2) +
                       " during the write cycle ignored (only RDSR is answered then)");
    return;
  }
  switch (base) {
    case WRITE:
      // The latch is checked as soon as the instruction is complete. A refused WRITE therefore
      // never collects an address or data.
      if (!(status_ & kWel)) return ignore("wren", "WRITE without WREN before it, ignored");
      [[fallthrough]];
    case READ:
      address_ = a8;
      address_bytes_left_ = config_.geometry.address_bytes;
      phase_ = Phase::Address;
      return;
    case WRSR:
      if (!(status_ & kWel)) return ignore("wren", "WRSR without WREN before it, ignored");
      phase_ = Phase::Data;
      return;
    case RDSR:
      phase_ = Phase::Data;
      begin_output();
      return;
    case WREN:
    // Nothing is changed yet. The Data phase only lets end_command() see the instruction when CS
    // rises.
    case WRDI: phase_ = Phase::Data; return;
    default: ignore("unknown", "unknown instruction " + hex(byte, 2) + ", ignored");
  }
}

void Eeprom25::begin_output() {
  output_ = true;
  out_bits_ = 0;
}

// RDSR repeats the status for as long as the master clocks, while READ steps through memory and
// goes from the last address back to 0.
std::uint8_t Eeprom25::output_byte() {
  if (instruction_ == RDSR) return status_;
  const std::uint8_t byte = memory_[address_];
  address_ = (address_ + 1) % config_.geometry.size;
  ++read_count_;
  return byte;
}

void Eeprom25::end_command() {
  // Still being in the Instruction phase means CS rose before eight bits were in, so there is no
  // instruction to carry out.
  if (phase_ == Phase::Ignore || phase_ == Phase::Instruction) return;
  const bool whole = bits_ % 8 == 0;
  switch (instruction_) {
    case WREN:
    case WRDI:
      // The count must be exactly 8: a single extra clock voids the instruction, and the latch
      // keeps its state.
      if (bits_ != 8) {
        report("length", "WREN or WRDI not followed by CS rising after 8 bits, ignored");
      } else if (instruction_ == WREN) {
        status_ |= kWel;
      } else {
        status_ &= static_cast<std::uint8_t>(~kWel);
      }
      break;
    case WRITE:
      if (!whole || data_.empty()) {
        report("partial", "CS rose inside a byte or before any data byte, nothing written");
      } else {
        finish_write();
      }
      break;
    case WRSR:
      if (!whole || data_.empty()) {
        report("partial", "CS rose inside a byte or before any data byte, nothing written");
      } else {
        finish_status_write();
      }
      break;
    case READ:
      if (read_count_ > 0)
        log_.info("eeprom25 " + config_.name + ": read " + std::to_string(read_count_) +
                  " bytes at " + hex(read_from_, 4));
      break;
    default: break;
  }
}

// Data past the end of the page wraps to its start; bytes that land in a
// protected block are dropped.
void Eeprom25::finish_write() {
  const unsigned page = config_.geometry.page;
  const unsigned base = address_ & ~(page - 1);
  std::map<unsigned, std::uint8_t> bytes;
  bool refused = false;
  for (std::size_t i = 0; i < data_.size(); ++i) {
    // With a 64-byte page and address 0x7E, base is 0x40 and the third byte gets offset (62 + 2) %
    // 64 = 0, so it goes to 0x40. If more than a page is sent, later bytes replace earlier ones in
    // the map.
    const unsigned at = base + (address_ - base + static_cast<unsigned>(i)) % page;
    // For the sizes in the table the protection limits fall on page boundaries, so a page is
    // refused whole or not at all.
    if (is_protected(at)) {
      refused = true;
      continue;
    }
    bytes[at] = data_[i];
  }
  if (refused) report("protected", "WRITE into a block protected by BP1:BP0, those bytes ignored");
  if (bytes.empty()) return;
  log_.info("eeprom25 " + config_.name + ": write " + std::to_string(data_.size()) + " bytes at " +
            hex(address_, 4));
  start_write_cycle(std::move(bytes), status_);
}

void Eeprom25::finish_status_write() {
  // WP low blocks the write only while WPEN is set, and only if a WP net was given.
  if ((status_ & kWpen) && config_.wp && !nets_.level(*config_.wp)) {
    report("wpen", "WRSR with WPEN set and WP low: the status register is protected, ignored");
    return;
  }
  const std::uint8_t kept = static_cast<std::uint8_t>(kBp | kWpen);
  // Takes just the BP and WPEN bits from the first data byte. The other bits of the byte can't set
  // or clear WEL or WIP.
  start_write_cycle({}, static_cast<std::uint8_t>((status_ & ~kept) | (data_[0] & kept)));
}

// The bytes travel inside the callback because data_ is cleared as soon as CS falls again, for
// example to poll with RDSR. The new protection bits also wait for the end, so polling shows the
// old ones together with WIP.
void Eeprom25::start_write_cycle(std::map<unsigned, std::uint8_t> bytes, std::uint8_t new_status) {
  busy_ = true;
  status_ |= kWip;
  cycle_event_ = sched_.schedule_in(kWriteCycle, [this, bytes = std::move(bytes), new_status] {
    end_write_cycle(bytes, new_status);
  });
}

void Eeprom25::end_write_cycle(const std::map<unsigned, std::uint8_t>& bytes,
                               std::uint8_t new_status) {
  cycle_event_ = 0;
  busy_ = false;
  status_ = static_cast<std::uint8_t>(new_status & (kBp | kWpen));  // WIP and WEL clear
  bool changed = false;
  for (const auto& [address, value] : bytes) {
    // Compared before it is overwritten, so the file is saved only for a real change. A status
    // write passes no bytes and never touches the file.
    changed |= memory_[address] != value;
    memory_[address] = value;
  }
  if (changed && !config_.file.empty())
    save_content_file(log_, "eeprom25 " + config_.name, config_.file, memory_);
}

// On a 25lc256, value 1 protects from 0x6000 up, the top quarter, and value 2 from 0x4000 up, the
// top half. Value 3 protects everything, and 0 nothing.
bool Eeprom25::is_protected(unsigned address) const {
  const unsigned size = config_.geometry.size;
  switch ((status_ & kBp) >> 2) {
    case 1: return address >= size / 4 * 3;
    case 2: return address >= size / 2;
    case 3: return true;
    default: return false;
  }
}

std::vector<PartKey> Eeprom25::keys() const {
  return {{"memory", PartValueType::ByteList, false, "the whole content, from address 0"}};
}

// Returns what is stored now: bytes of a write cycle in progress appear only once it ends.
PartValue Eeprom25::on_get(const std::string&) const {
  return memory_;
}

namespace {

constexpr const char* kPart = "eeprom25";

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys(kPart, options, {"cs", "sck", "si", "so", "size", "wp", "file", "name"});
  const std::string size = po::text(options, "size", "25lc256");
  const auto geometry = Eeprom25Geometry::find(size);
  if (!geometry)
    throw OptionError("size", std::string(kPart) + ": size=" + size + " is not one of " +
                                  Eeprom25Geometry::names());
  Eeprom25::Config c;
  c.cs = po::net(ctx, kPart, options, "cs");
  c.sck = po::net(ctx, kPart, options, "sck");
  c.si = po::net(ctx, kPart, options, "si");
  c.so = po::net(ctx, kPart, options, "so");
  c.wp = po::optional_net(ctx, kPart, options, "wp");
  // SO may share SI's net (one data pin both ways); every other pin needs
  // a net of its own.
  const std::optional<NetId> so = c.so == c.si ? std::nullopt : std::optional<NetId>(c.so);
  po::distinct_nets(ctx, kPart,
                    {{"cs", c.cs}, {"sck", c.sck}, {"si", c.si}, {"so", so}, {"wp", c.wp}});
  c.geometry = *geometry;
  c.file = po::file_path(ctx, options, "file", "");
  // The name labels log messages and the net driver. By default it is the name of the CS net,
  // which tells apart chips that share the clock and data nets.
  c.name = po::text(options, "name", ctx.nets.name(c.cs));
  return std::make_unique<Eeprom25>(ctx, std::move(c));
}

const PartRegistration kRegistration{
    {kPart, "eeprom25:cs=NET,sck=NET,si=NET,so=NET[,size=25lc256][,wp=NET][,file=PATH][,name=TEXT]",
     make}};

}  // namespace

}  // namespace sim
