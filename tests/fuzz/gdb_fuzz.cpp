// A GDB client's byte stream of any content, framed and answered against a
// machine holding a small program, as the stub does on its socket. Each
// input starts from a freshly loaded image with no breakpoints.
//
// Running and stepping are left out (`c` and `s` are answered, the CPU does
// not move): they are the executor's, and stepping a `b .` after an abort
// does not come back yet. Set LPC2103_FUZZ_RUN=1 to include them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/machine.hpp"
#include "io/gdb_commands.hpp"
#include "io/gdb_packets.hpp"
#include "tool/gdb_target.hpp"

namespace {

// Vectors that spin, and a reset handler that counts in RAM and, by storing
// to flash, takes a data abort now and then.
const std::uint32_t kProgram[] = {
    0xEA000006,  // b 0x20
    0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0x00000000, 0xEAFFFFFE, 0xEAFFFFFE,
    0xE3A00101,  // mov r0, #0x40000000
    0xE2811001,  // add r1, r1, #1
    0xE5801000,  // str r1, [r0]
    0xE5821000,  // str r1, [r2]  (r2 = 0: flash, aborts)
    0xEAFFFFFB,  // b 0x24
};

std::string program_file() {
  char path[] = "/tmp/lpc2103-fuzz-XXXXXX.bin";
  const int fd = ::mkstemps(path, 4);
  if (fd < 0) __builtin_trap();
  if (::write(fd, kProgram, sizeof kProgram) != static_cast<ssize_t>(sizeof kProgram))
    __builtin_trap();
  ::close(fd);
  return path;
}

// The machine's target, stepping only when running is asked for.
class Target : public sim::MachineTarget {
 public:
  using MachineTarget::MachineTarget;
  void step() override {
    if (run_) MachineTarget::step();
  }
  bool runs() const { return run_; }

 private:
  const bool run_ = std::getenv("LPC2103_FUZZ_RUN") != nullptr;
};

constexpr sim::Picos kRunSlice = 100 * sim::kPicosPerMicro;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string image = program_file();
  static sim::Machine machine;
  static Target target(machine);
  if (size == 0) return 0;
  target.client_left();  // the breakpoints of the input before
  machine.load(image);
  sim::gdb::PacketReader reader;
  const std::size_t chunk = 1 + data[0] % 64;  // how the bytes arrive
  for (std::size_t at = 1; at < size; at += chunk) {
    const std::size_t n = std::min(chunk, size - at);
    reader.feed(reinterpret_cast<const char*>(data + at), n);
    while (auto f = reader.next()) {
      if (f->kind != sim::gdb::Frame::Kind::Packet) continue;
      if (f->data.size() > sim::gdb::kMaxPacket) __builtin_trap();
      const sim::gdb::Reply r = sim::gdb::handle(target, f->data);
      if (sim::gdb::encode(r.data).size() > sim::gdb::kMaxPacket + 4) __builtin_trap();
      if (r.then == sim::gdb::Reply::Then::Continue && target.runs())
        machine.run_until_breakpoint(kRunSlice);
    }
  }
  return 0;
}
