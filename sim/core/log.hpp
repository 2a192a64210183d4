// Diagnostics of a simulation run, all on stderr (stdout carries only the
// console's bytes).
//
// Guest errors are things the firmware did that the chip would not like (a
// wrong feed sequence, an access to a reserved offset); they are always
// reported. A write to a read-only register, which the chip simply ignores
// (and which some start-up code makes on purpose), is reported once, and only
// in verbose mode. Unimplemented features are reported once each, and only in
// verbose mode. Protocol violations are what a part saw on its wires.
//
// On stderr each kind of guest error (its text with the numbers left out,
// so "VIC: write to reserved offset 0x104" and "... 0x108" are one kind) is
// printed at its first occurrence only: firmware with its stack in
// peripheral space would otherwise print millions of lines a simulated
// second. report_repeats() then says how often each kind came back. A sink
// set by a test sees every single one.
//
// A file the run writes (a trace, a sound file, the flash file) that cannot
// be written is not printed here: output_failed() keeps the first such
// failure, and the tool ends the run with it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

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

  // Prints, for each kind of guest error that came back, one line with the
  // number of repeats not printed; then forgets them.
  void report_repeats();

  // While a Hold lives, messages are kept back instead of reported; release()
  // reports them, and without it they are dropped (a part refused as it was
  // wired leaves no report of the fight its wiring caused).
  class Hold {
   public:
    explicit Hold(Log& log) : log_(log), outer_(log.held_) { log_.held_ = &kept_; }
    ~Hold() { log_.held_ = outer_; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void release();

   private:
    struct Message {
      Kind kind;
      Picos time;
      std::string text;
    };
    friend class Log;
    Log& log_;
    std::vector<Message>* outer_;
    std::vector<Message> kept_;
  };

  // The first output that could not be written ("tune.wav: cannot write
  // (No space left on device)"); later ones add nothing.
  void output_failed(const std::string& what) {
    if (output_failure_.empty()) output_failure_ = what;
  }
  const std::string& output_failure() const { return output_failure_; }

 private:
  struct Repeats {
    std::string first;  // the text printed
    Picos first_time;
    std::uint64_t count = 0;  // occurrences after the first
  };

  void emit(Kind kind, const std::string& what);
  void deliver(Kind kind, Picos t, const std::string& what);
  // False for a guest error whose kind was printed before (counted instead).
  bool first_of_its_kind(Kind kind, Picos t, const std::string& what);

  const Scheduler& clock_;
  bool verbose_ = false;
  bool muted_ = false;
  Sink sink_;
  std::set<std::string> reported_;
  std::vector<Hold::Message>* held_ = nullptr;
  std::map<std::string, Repeats> kinds_;  // guest errors printed, by kind
  std::vector<std::string> kind_order_;   // ... in the order they first came
  std::string output_failure_;
};

}  // namespace sim
