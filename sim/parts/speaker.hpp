// A speaker (or piezo) on a net, rendered into a sound file a person can
// listen to and a tool can measure: 16-bit PCM, mono, 44.1 kHz WAV.
//
// Each sample is the net's voltage averaged over its 1/44100 s (exactly:
// sample k covers [k, k + 1) x 10^12 / 44100 ps from the moment the part
// was attached), so a software PWM faster than the sample rate comes out as
// its mean, the way the cone's inertia smooths it. 0 V is -26214 and 3.3 V
// +26214 (80 % of full scale); no coupling capacitor is modelled, so a
// steady level is silence at an offset. The file is valid after every
// flush() and at the end: the part writes the samples as time passes and
// the sizes in the header when it flushes or goes away. Every write is
// checked: one that fails (a full disk) stops the part's writing and is
// Log::output_failed(), which ends the run.
//
//   --attach speaker:net=pin6,file=tune.wav
//   --wav tune.wav:net=pin6
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/nets.hpp"
#include "parts/part.hpp"

namespace sim {

class Speaker : public Part {
 public:
  static constexpr unsigned kRate = 44'100;
  static constexpr double kFullScale = 26'214;  // 80 % of 32767

  // Throws OptionError when the file cannot be created.
  Speaker(BoardContext& ctx, NetId net, const std::string& path);
  ~Speaker() override;
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  std::string_view kind() const override { return "speaker"; }

  // Renders up to now and brings the file's header up to date.
  void flush();
  void finish() override { flush(); }
  std::uint64_t samples() const { return written_ + pending_.size(); }

 private:
  Picos boundary(std::uint64_t k) const;  // start of sample k
  void advance(Picos t);
  void emit(double mean_volts);
  void write_pending();
  void write_header();
  void check_written();

  Scheduler& sched_;
  Log& log_;
  Nets& nets_;
  NetId net_;
  std::string path_;
  std::ofstream out_;
  Picos start_;
  double volts_;
  Picos at_;                // rendered up to here
  double integral_ = 0;     // volt-picoseconds of the sample under way
  std::uint64_t next_ = 0;  // the sample under way
  std::uint64_t written_ = 0;
  std::vector<std::int16_t> pending_;
  bool failed_ = false;
  Nets::ListenerId listener_;
};

}  // namespace sim
