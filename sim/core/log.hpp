// Diagnostics of a simulation run, all on stderr (stdout carries only the
// console's bytes).
//
// Guest errors are things the firmware did that the chip would not like (a
// wrong feed sequence, an access to a reserved offset); they are always
// reported. A write to a read-only register, which the chip simply ignores
// (and which some start-up code makes on purpose), is reported once, and only
// in verbose mode. Unimplemented features are reported once each, and only in
// verbose mode. Protocol violations are what a part saw on its wires.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "core/time.hpp"

namespace sim {

class Log {
 public:
  enum class Kind { GuestError, Unimplemented, Protocol, Contention, Info, Warning };
  using Sink = std::function<void(Kind, Picos, const std::string&)>;

  explicit Log(const Scheduler& clock) : clock_(clock) {}

  void set_verbose(bool v) { verbose_ = v; }
  bool verbose() const { return verbose_; }

  // While muted nothing is reported: accesses a debugger makes on the user's
  // behalf are not the firmware's errors.
  class Mute {
   public:
    explicit Mute(Log& log) : log_(log), was_(log.muted_) { log_.muted_ = true; }
    ~Mute() { log_.muted_ = was_; }
    Mute(const Mute&) = delete;
    Mute& operator=(const Mute&) = delete;

   private:
    Log& log_;
    bool was_;
  };

  // Replaces the default stderr writer (tests collect messages this way).
  void set_sink(Sink sink) { sink_ = std::move(sink); }

  void guest_error(const std::string& what) { emit(Kind::GuestError, what); }
  void protocol(const std::string& what) { emit(Kind::Protocol, what); }
  void contention(const std::string& what) { emit(Kind::Contention, what); }
  // About the user's input (an image that looks built for another core).
  void warning(const std::string& what) { emit(Kind::Warning, what); }
  void info(const std::string& what) {
    if (verbose_) emit(Kind::Info, what);
  }
  // Reported once per distinct text, and only when verbose.
  void unimplemented(const std::string& what) {
    if (verbose_ && reported_.insert(what).second) emit(Kind::Unimplemented, what);
  }
  void ignored_write(const std::string& what) {
    if (verbose_ && reported_.insert(what).second) emit(Kind::GuestError, what);
  }

 private:
  void emit(Kind kind, const std::string& what);

  const Scheduler& clock_;
  bool verbose_ = false;
  bool muted_ = false;
  Sink sink_;
  std::set<std::string> reported_;
};

}  // namespace sim
