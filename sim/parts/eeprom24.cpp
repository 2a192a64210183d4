/*
 * Serves the byte-level calls of an I2C bus from a memory array that can be backed by a file. A
 * write transfer sends its address bytes into counter_ and gathers its data bytes in pending_.
 * Only stop() hands those to a write cycle, whose scheduled end puts them into memory_. Reads take
 * bytes straight from memory_ at counter_, which both directions share, so a write that sends only
 * an address positions the read after it. While busy_ is set, select() refuses every control byte
 * addressed to the device.
 */
#include "parts/eeprom24.hpp"

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "core/hex.hpp"
#include "parts/content_file.hpp"
#include "parts/part_options.hpp"

namespace sim {

namespace {

constexpr unsigned kControlBase = 0x50;  // 1010 in the top bits of the 7-bit address

// Columns: name, size, address bytes, page, block bits. Sizes and pages must be powers of two,
// because size - 1 and page - 1 serve as bit masks below. Where block bits exist, they extend the
// single address byte: 256 << 3 = 2048 for the 24c16.
const EepromGeometry kGeometries[] = {
    {"24c01", 128, 1, 8, 0},      {"24c02", 256, 1, 8, 0},     {"24c04", 512, 1, 16, 1},
    {"24c08", 1024, 1, 16, 2},    {"24c16", 2048, 1, 16, 3},   {"24c32", 4096, 2, 32, 0},
    {"24c64", 8192, 2, 32, 0},    {"24c128", 16384, 2, 64, 0}, {"24c256", 32768, 2, 64, 0},
    {"24c512", 65536, 2, 128, 0},
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<EepromGeometry> EepromGeometry::find(const std::string& name) {
  const std::string key = lower(name);
  for (const auto& g : kGeometries)
    if (key == g.name) return g;
  return std::nullopt;
}

// The wiring comes last because name() already needs nets_ and config_, and because it receives
// this object as its device. The cast is written here since I2cDevice is a private base, which
// make_unique could not convert to.
Eeprom24::Eeprom24(BoardContext& ctx, Config config)
    : sched_(ctx.sched),
      nets_(ctx.nets),
      log_(ctx.log),
      config_(std::move(config)),
      memory_(config_.geometry.size, 0xFF) {
  if (!config_.file.empty()) load_file();
  wiring_ = std::make_unique<I2cWiring>(ctx, name(), config_.sda, config_.scl, config_.timing,
                                        static_cast<I2cDevice&>(*this));
}

// The scheduled callback holds this, so it has to be cancelled before the object goes. Its work is
// then done at once by a direct call.
Eeprom24::~Eeprom24() {
  if (!busy_) return;
  sched_.cancel(cycle_end_);
  end_write_cycle();
}

// Built anew at each call, since address pins may have changed level. A chip select of 3 gives
// eeprom24@0x53.
std::string Eeprom24::name() const {
  char text[32];
  std::snprintf(text, sizeof text, "eeprom24@0x%02X", kControlBase | chip_select());
  return text;
}

// A connected pin replaces its own bit of the configured value, and an unconnected one leaves that
// bit alone. With a configured 0, A0 and A2 high and A1 low, the result is 5.
unsigned Eeprom24::chip_select() const {
  unsigned bits = config_.chip_select;
  for (unsigned i = 0; i < 3; ++i) {
    if (!config_.a_pins[i]) continue;
    bits = (bits & ~(1u << i)) | (nets_.level(*config_.a_pins[i]) ? 1u << i : 0u);
  }
  return bits;
}

// Has to run before end_transfer(), which clears the state it looks at. Both start() and stop()
// call it, as either can end a read.
void Eeprom24::log_read() {
  if (!selected_ || !selected_read_ || read_count_ == 0) return;
  char text[96];
  std::snprintf(text, sizeof text, "%s: read %u bytes at 0x%04X", name().c_str(), read_count_,
                read_from_);
  log_.info(text);
}

// True only once a data byte has arrived, so a write that merely sets the address never counts as
// one.
bool Eeprom24::writing() const {
  return selected_ && !selected_read_ && pending_bytes_ > 0;
}

// Leaves counter_ as it is: a read after a repeated START depends on the address just written.
void Eeprom24::end_transfer() {
  pending_.clear();
  pending_bytes_ = 0;
  selected_ = false;
  read_count_ = 0;
}

void Eeprom24::start() {
  log_read();
  if (writing()) log_.info(name() + ": repeated START after data bytes, nothing written");
  end_transfer();
}

// Block bits are masked out on both sides, so they never decide the match. A 24c08 has mask 3, and
// with chip select 0 it answers to 0x50 through 0x53.
bool Eeprom24::answers_to(std::uint8_t address) const {
  const unsigned block_mask = (1u << config_.geometry.block_bits) - 1;
  const unsigned mine = kControlBase | chip_select();
  return (address & ~block_mask) == (mine & ~block_mask);
}

// The addresses it answers to: a 24C16 takes a block of eight.
std::string Eeprom24::bus_label() const {
  const unsigned block_mask = (1u << config_.geometry.block_bits) - 1;
  const unsigned first = (kControlBase | chip_select()) & ~block_mask;
  return "eeprom24 at " + hex(first, 2) + (block_mask ? "-" + hex(first | block_mask, 2) : "");
}

bool Eeprom24::select(std::uint8_t address, bool read) {
  const unsigned block_mask = (1u << config_.geometry.block_bits) - 1;
  if (!answers_to(address)) return false;
  if (busy_) {
    // A polling master may ask many times during one cycle. The flag limits the message to once
    // per cycle, and begin_write_cycle() rearms it.
    if (!busy_reported_)
      log_.info(name() + ": write cycle in progress, control byte not acknowledged");
    busy_reported_ = true;
    return false;
  }
  selected_ = true;
  selected_read_ = read;
  if (read) {
    read_from_ = counter_;
  } else {
    // The block bits wait here until the address bytes are complete, when write() puts them on
    // top.
    block_ = address & block_mask;
    address_bytes_left_ = config_.geometry.address_bytes;
    new_address_ = 0;
  }
  return true;
}

bool Eeprom24::write(std::uint8_t byte) {
  const unsigned size = config_.geometry.size;
  if (address_bytes_left_ > 0) {
    new_address_ = (new_address_ << 8) | byte;
    if (--address_bytes_left_ == 0) {
      // On a 24c16, block 5 and address byte 0x34 give 0x534. The mask drops address bits the
      // device lacks: on a 24c32, 0x1234 becomes 0x234. If the transfer stops before the last
      // address byte, counter_ keeps its old value.
      const unsigned with_block = new_address_ | (block_ << (8 * config_.geometry.address_bytes));
      counter_ = with_block & (size - 1);
      pending_start_ = counter_;
    }
    return true;
  }
  // Past the end of the page the bytes wrap to its start and overwrite.
  const unsigned page = config_.geometry.page;
  const unsigned base = pending_start_ & ~(page - 1);
  // With a 32-byte page and start 0x3E, base is 0x20 and the third byte gets offset (30 + 2) % 32
  // = 0, so it lands at 0x20. The map keeps the last value sent for an address.
  const unsigned offset = (pending_start_ - base + pending_bytes_) % page;
  pending_[base + offset] = byte;
  ++pending_bytes_;
  return true;
}

std::uint8_t Eeprom24::read() {
  const std::uint8_t byte = memory_[counter_];
  counter_ = (counter_ + 1) % config_.geometry.size;
  ++read_count_;
  return byte;
}

// WP is sampled here, at the STOP, and not while the bytes arrive. end_transfer() must come last,
// because begin_write_cycle() still needs pending_.
void Eeprom24::stop(bool whole_bytes) {
  log_read();
  if (writing()) {
    if (!whole_bytes) {
      log_.info(name() + ": STOP inside a byte, nothing written");
    } else if (config_.wp && nets_.level(*config_.wp)) {
      log_.info(name() + ": WP is high, nothing written");
    } else {
      begin_write_cycle();
    }
  }
  end_transfer();
}

void Eeprom24::begin_write_cycle() {
  char text[96];
  std::snprintf(text, sizeof text, "%s: write %u bytes at 0x%04X", name().c_str(), pending_bytes_,
                pending_start_);
  log_.info(text);
  busy_ = true;
  busy_reported_ = false;
  const unsigned page = config_.geometry.page;
  const unsigned base = pending_start_ & ~(page - 1);
  // The counter moves at the start of the cycle and stays within the page: three bytes from 0x3E
  // with a 32-byte page leave it at 0x21.
  counter_ = base + (pending_start_ - base + pending_bytes_) % page;
  // A copy is needed because stop() clears pending_ straight afterwards.
  cycle_bytes_ = pending_;
  cycle_end_ = sched_.schedule_in(kWriteCycle, [this] { end_write_cycle(); });
}

void Eeprom24::end_write_cycle() {
  busy_ = false;
  bool changed = false;
  for (const auto& [address, value] : cycle_bytes_) {
    // The comparison has to precede the store. Rewriting identical bytes leaves changed false and
    // the file untouched.
    changed |= memory_[address] != value;
    memory_[address] = value;
  }
  if (changed && !config_.file.empty()) save_file();
}

void Eeprom24::load_file() {
  load_content_file("eeprom24", config_.geometry.name, config_.file, memory_);
}

void Eeprom24::save_file() const {
  save_content_file(log_, name(), config_.file, memory_);
}

std::vector<PartKey> Eeprom24::keys() const {
  return {{"memory", PartValueType::ByteList, false, "the whole content, from address 0"}};
}

// There is a single key, so its name is not looked at. During a write cycle the content still
// shows the old bytes.
PartValue Eeprom24::on_get(const std::string&) const {
  return memory_;
}

namespace {

constexpr const char* kPart = "eeprom24";

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys(kPart, options,
                 {"sda", "scl", "size", "addr", "a0", "a1", "a2", "wp", "speed", "taa", "file"});
  const std::string size = po::text(options, "size", "24c32");
  const auto geometry = EepromGeometry::find(size);
  if (!geometry)
    throw OptionError("size", std::string(kPart) + ": size=" + size +
                                  " is not one of 24c01, 24c02, 24c04, 24c08, 24c16, 24c32, "
                                  "24c64, 24c128, 24c256, 24c512");
  Eeprom24::Config config;
  config.sda = po::net(ctx, kPart, options, "sda");
  config.scl = po::net(ctx, kPart, options, "scl");
  config.geometry = *geometry;
  if (config.sda == config.scl)
    throw OptionError("scl", std::string(kPart) + ": sda and scl must be different nets");
  bool pins = false;
  for (unsigned i = 0; i < 3; ++i) {
    config.a_pins[i] = po::optional_net(ctx, kPart, options, "a" + std::to_string(i));
    pins |= config.a_pins[i].has_value();
  }
  // Tests whether addr was given at all, so even addr=0x50, the default, is refused next to a pin.
  if (pins && options.count("addr"))
    throw OptionError("addr", std::string(kPart) + ": give addr or a0..a2, not both");
  // Only the low three bits are kept: 0x53 becomes 3. With pins in use addr is absent, so this
  // yields 0 and unconnected pins count as low.
  config.chip_select =
      static_cast<unsigned>(po::integer(kPart, options, "addr", 0x50, 0x50, 0x57, po::Shown::Hex)) &
      7u;
  config.wp = po::optional_net(ctx, kPart, options, "wp");
  const auto speed = po::integer(kPart, options, "speed", 400, 100, 400);
  // The range 100 to 400 includes values such as 250, but only its two ends have a timing.
  if (speed != 100 && speed != 400)
    throw OptionError("speed", std::string(kPart) + ": speed=" + std::to_string(speed) +
                                   " must be 100 or 400 (kHz)");
  config.timing =
      (speed == 100 ? I2cTiming::standard() : I2cTiming::fast()).with_taa(kPart, options);
  config.file = po::file_path(ctx, options, "file", "");
  return std::make_unique<Eeprom24>(ctx, std::move(config));
}

const PartRegistration kRegistration{
    {kPart,
     "eeprom24:sda=NET,scl=NET[,size=24c32][,addr=0x50|a0=NET,a1=NET,a2=NET][,wp=NET]"
     "[,speed=400][,taa=0.9us][,file=PATH]",
     make}};

}  // namespace

}  // namespace sim
