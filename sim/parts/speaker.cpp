/*
 * Renders a net's voltage into a WAV file by integrating it over time. The voltage listener calls
 * advance(), which closes the samples that have ended and passes their means to emit(); this
 * scales them into pending_, and write_pending() moves them to the file in chunks. flush() runs
 * the same path up to the present and then rewrites the header, whose sizes depend on the samples
 * written. After a failed write, failed_ stops further output.
 */
#include "parts/speaker.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "parts/part_options.hpp"

namespace sim {

namespace {

constexpr std::size_t kChunk = 4096;  // samples written at a time

// Shifted out by hand, low byte first as RIFF wants it, whatever the host's byte order.
void put_u32(std::ostream& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out.write(b, 4);
}

void put_u16(std::ostream& out, std::uint16_t v) {
  const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.write(b, 2);
}

}  // namespace

Speaker::Speaker(BoardContext& ctx, NetId net, const std::string& path)
    : sched_(ctx.sched),
      log_(ctx.log),
      nets_(ctx.nets),
      net_(net),
      path_(path),
      out_(path, std::ios::binary | std::ios::trunc),
      start_(ctx.sched.now()),
      volts_(ctx.nets.voltage(net)),
      at_(start_) {
  if (!out_) throw OptionError("file", "speaker: file=" + path + " cannot be created");
  write_header();
  out_.flush();  // a file that takes nothing is told at once, not at the end
  check_written();
  // The time up to now belongs to the old voltage, so it must be integrated before volts_ changes.
  listener_ = nets_.on_voltage(net_, [this](NetId, double volts) {
    advance(sched_.now());
    volts_ = volts;
  });
}

Speaker::~Speaker() {
  nets_.remove_listener(listener_);
  flush();
}

// Computed from k afresh, so truncation to whole picoseconds never adds up. The product needs
// Wide: in 64 unsigned bits it would overflow from k = 18,446,745, about 418 s of sound.
Picos Speaker::boundary(std::uint64_t k) const {
  return start_ + static_cast<Picos>(Wide{k} * kPicosPerSecond / kRate);
}

void Speaker::advance(Picos t) {
  while (boundary(next_ + 1) <= t) {
    const Picos end = boundary(next_ + 1);
    integral_ += volts_ * static_cast<double>(end - at_);
    // Divided by this sample's own length, since truncated boundaries make some samples a
    // picosecond longer than others.
    emit(integral_ / static_cast<double>(end - boundary(next_)));
    integral_ = 0;
    at_ = end;
    ++next_;
  }
  // The rest of the interval goes into the sample still under way, and a later call completes it.
  integral_ += volts_ * static_cast<double>(t - at_);
  at_ = t;
}

void Speaker::emit(double mean_volts) {
  // Maps 0 V to -1 and the supply to +1 before scaling, so 1.65 V of 3.3 V gives 0. The clamp
  // keeps voltages outside that range within 16 bits.
  const double x = (mean_volts / kSupplyVolts * 2 - 1) * kFullScale;
  pending_.push_back(static_cast<std::int16_t>(std::lround(std::clamp(x, -32767.0, 32767.0))));
  if (pending_.size() >= kChunk) write_pending();
}

void Speaker::write_pending() {
  // After a failure the samples are still counted and dropped, so pending_ does not grow for the
  // rest of the run.
  if (!failed_)
    for (std::int16_t s : pending_) put_u16(out_, static_cast<std::uint16_t>(s));
  written_ += pending_.size();
  pending_.clear();
  check_written();
}

void Speaker::check_written() {
  if (out_ || failed_) return;
  failed_ = true;
  log_.output_failed(path_ + ": cannot write the sound file" +
                     (errno ? std::string(" (") + std::strerror(errno) + ")" : std::string()));
}

// RIFF/WAVE with one "fmt " chunk (PCM, mono, 16 bits) and one "data" chunk.
void Speaker::write_header() {
  if (failed_) return;
  const std::uint32_t data = static_cast<std::uint32_t>(written_ * 2);
  out_.seekp(0);
  out_.write("RIFF", 4);
  // The RIFF size leaves out its own 8 leading bytes: 4 for "WAVE", 24 for the "fmt " chunk and 8
  // for the data chunk's head make 36.
  put_u32(out_, 36 + data);
  out_.write("WAVEfmt ", 8);
  put_u32(out_, 16);
  put_u16(out_, 1);  // PCM
  put_u16(out_, 1);  // mono
  put_u32(out_, kRate);
  put_u32(out_, kRate * 2);  // bytes per second
  put_u16(out_, 2);          // bytes per frame
  put_u16(out_, 16);
  out_.write("data", 4);
  put_u32(out_, data);
  // Back to the end, or the next samples would overwrite the start of the file.
  out_.seekp(0, std::ios::end);
}

void Speaker::flush() {
  advance(sched_.now());
  write_pending();
  write_header();
  out_.flush();
  check_written();
}

namespace {

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys("speaker", options, {"net", "file"});
  const NetId net = po::net(ctx, "speaker", options, "net");
  if (!options.count("file")) throw OptionError("file", "speaker: option 'file' is required");
  return std::make_unique<Speaker>(ctx, net, po::file_path(ctx, options, "file", ""));
}

const PartRegistration kRegistration{{"speaker", "speaker:net=NET,file=PATH.wav", make}};

}  // namespace

}  // namespace sim
