// A UART of the LPC2103, a 16550-style port. The model does not know which
// one it is: its configuration gives its name, VIC channel and TXD/RXD pins
// (lpc2103_map.hpp lists UART0 and UART1). Below, TXD0/RXD0 stand for the
// instance's own pins.
//
// Modelled: RBR/THR/DLL, IER/DLM, IIR/FCR, LCR, LSR, SCR, TER, FDR (its
// fraction is used in the rate), ACR stored. 16-byte RX and TX FIFOs with
// enable and reset (any change of FCR bit 0 clears both FIFOs; with FIFOs
// off each direction holds one byte), RX trigger levels 1/4/8/14.
//
// Timing: a bit lasts 16 x divisor x (1 + DIVADDVAL/MULVAL) PCLKs (divisor 0
// acts as 1; an invalid fraction is reported and ignored), and a character
// is the LCR's frame: start + 5..8 data + optional parity + 1, 1.5 or 2 stop
// bits. The divisor and the frame format are taken when a frame starts; its
// bits are counted in PCLK cycles, so a change of PCLK in mid-frame (the PLL
// switched off or on, VPBDIV written) stretches or shrinks the rest of the
// frame from that instant, as on the chip. The transmitter starts a frame at
// once when idle (no baud-clock phase), so at a steady PCLK bit edges fall at
// exact multiples of the bit time from the THR write or the previous stop bit.
// The THRE and character time-out delays are fixed when they start. While
// PCLK is stopped (power-down) a frame on the wire holds its level until
// the clock returns, and the receiver ignores RXD0: what arrives is lost.
//
// Transmit: THR -> TX FIFO -> shift register. The shift register drives
// TXD0 bit by bit (start, data LSB first, parity, stop), reaching P0.0 only
// when the pin connect block gives the pin to TXD0; LCR break forces it low.
// While nothing but the chip sees TXD0's net (no trace, part or reader; see
// Pads' late outputs), a frame is one event, its end. When something reads
// the net or IOPIN, or starts to watch the net, the pin's level is worked
// out from the frame and the rest of the frame goes an event per edge, so
// that between two events the pin holds its level, as a poll loop that is
// fast-forwarded to the next event takes it to.
// The console's tx listener is called at the end of each stop bit. TER.TXEN
// = 0 lets the current character finish and starts no new one. Writing THR
// with the TX FIFO full loses the byte (a guest error).
// THRE interrupt: when THRE becomes 1, it is raised at once if the TX FIFO
// held two or more bytes since the last time THRE became 1, else one
// character time minus the stop bit later (unless THR is written first);
// that delay is an event only while IER enables the interrupt (enabling it
// in time schedules the rest), as nothing else sees it.
// Enabling it in IER while THRE is 1 raises it at once. THR writes clear it,
// and so does an IIR read that reports it.
//
// Receive: the receiver watches RXD0 (P0.1 while the pin connect block
// gives it to RXD0; idle high otherwise) as a 16x-oversampling UART does: a
// falling edge starts a frame, the start bit is checked at its middle (8
// clocks of the 16x baud clock later; high there is a false start and the
// receiver waits for the next falling edge), and every further bit is
// sampled at its middle, 16 clocks apart, in the LCR's frame at the divisor
// programmed when the start bit fell (a PCLK change during a received frame
// is not followed). The baud clock's phase against the falling edge is not
// modelled (as for the transmitter). The character
// enters the RX FIFO at the middle of its first stop bit, masked to the
// word length, with its own PE (parity bit wrong), FE (stop bit low) and BI
// (data, parity and stop all low). After a break the receiver waits for the
// line to go high; after any other framing error it takes the low stop bit
// for the next start bit, as the manual says. The levels between samples are
// taken from the edges recorded since the start bit, so a frame costs two
// events, not one per bit. A character arriving with the RX FIFO full is
// lost and sets OE (the FIFO is kept). Receive-data-available: the RX FIFO
// at or above the trigger level (one byte with FIFOs off). Character
// time-out: with FIFOs on and at least one byte waiting, 4.0 character times
// (the manual allows 3.5 to 4.5) after the last RX FIFO activity (a byte in
// or out). LSR shows PE, FE and BI of the character at the top of the FIFO
// (the one RBR gives next) and RXFE while any character in the FIFO has one;
// an LSR read clears OE and the top character's PE, FE and BI.
// Interrupt priority in IIR: line status > receive data / time-out > THRE
// > modem status.
//
// Modem lines (an instance configured with them: UART1 on the LPC2103,
// which brings out RTS1, CTS1, DSR1, DTR1, DCD1 and RI1): MCR at 0x10 and
// MSR at 0x18, in the 16550's layout (the reading chosen, as the chip notes
// give the offsets only). MCR bit 0 DTR and bit 1 RTS drive their pins
// active low; MSR bits 4-7 show CTS, DSR, RI and DCD active (pin low), bits
// 0, 1 and 3 a change of CTS, DSR and DCD, bit 2 (TERI) RI going inactive,
// all four cleared by an MSR read. IER bit 3 enables the modem status
// interrupt (IIR id 0), raised while any of those change bits is set. An
// input whose pin is not given to it reads inactive (high). On an instance
// without modem lines MCR and MSR are reserved offsets, as on UART0.
//
// Not modelled: auto-baud (ACR start is reported once); the modem control
// register's loopback (bit 4) and auto-RTS/auto-CTS (bits 6 and 7), stored
// and reported once when set.
// Register read kinds: RBR and IIR have side effects, LSR too while an error
// bit is set (its read clears them); the rest are stable.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "chip/chip.hpp"
#include "chip/model_util.hpp"
#include "chip/pads.hpp"
#include "core/clock_tree.hpp"
#include "core/interrupts.hpp"
#include "core/log.hpp"
#include "core/nets.hpp"
#include "core/peripheral.hpp"
#include "core/serial_format.hpp"
#include "core/time.hpp"

namespace sim {

class Uart : public Peripheral, public ConsolePort {
 public:
  struct Config {
    const char* name;    // "UART0", in messages
    std::uint32_t base;  // where the bus maps it
    unsigned channel;    // VIC channel
    PinFunction txd, rxd;
    // The modem lines, Reserved on an instance without them.
    PinFunction rts = PinFunction::Reserved, cts = PinFunction::Reserved,
                dsr = PinFunction::Reserved, dtr = PinFunction::Reserved,
                dcd = PinFunction::Reserved, ri = PinFunction::Reserved;
  };
  static constexpr unsigned kFifoSize = 16;
  static constexpr unsigned kTimeoutCharTimes = 4;

  enum Reg : std::uint32_t {
    RBR = 0x00,
    THR = 0x00,
    DLL = 0x00,
    IER = 0x04,
    DLM = 0x04,
    IIR = 0x08,
    FCR = 0x08,
    LCR = 0x0C,
    MCR = 0x10,
    LSR = 0x14,
    MSR = 0x18,
    SCR = 0x1C,
    ACR = 0x20,
    FDR = 0x28,
    TER = 0x30,
  };
  static constexpr std::uint32_t kIerRda = 1u << 0, kIerThre = 1u << 1, kIerRls = 1u << 2,
                                 kIerMsi = 1u << 3, kIerAutoBaud = 3u << 8;
  static constexpr std::uint32_t kIirNone = 0x01, kIirRls = 0x06, kIirRda = 0x04, kIirCti = 0x0C,
                                 kIirThre = 0x02, kIirModem = 0x00, kIirFifos = 0xC0;
  static constexpr std::uint32_t kMcrDtr = 1u << 0, kMcrRts = 1u << 1, kMcrLoopback = 1u << 4,
                                 kMcrAutoRts = 1u << 6, kMcrAutoCts = 1u << 7;
  static constexpr std::uint32_t kMsrDeltaCts = 1u << 0, kMsrDeltaDsr = 1u << 1, kMsrTeri = 1u << 2,
                                 kMsrDeltaDcd = 1u << 3, kMsrCts = 1u << 4, kMsrDsr = 1u << 5,
                                 kMsrRi = 1u << 6, kMsrDcd = 1u << 7;
  static constexpr std::uint32_t kFcrEnable = 1u << 0, kFcrRxReset = 1u << 1, kFcrTxReset = 1u << 2;
  static constexpr std::uint32_t kLcrStop2 = 1u << 2, kLcrParity = 1u << 3, kLcrBreak = 1u << 6,
                                 kLcrDlab = 1u << 7;
  static constexpr std::uint32_t kLsrRdr = 1u << 0, kLsrOe = 1u << 1, kLsrPe = 1u << 2,
                                 kLsrFe = 1u << 3, kLsrBi = 1u << 4, kLsrThre = 1u << 5,
                                 kLsrTemt = 1u << 6, kLsrRxfe = 1u << 7;
  static constexpr std::uint32_t kTerTxen = 1u << 7;

  Uart(const Config& config, Scheduler& sched, ClockTree& clocks, IrqSink& irq, Pads& pads,
       Log& log);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  std::string_view name() const override { return config_.name; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;
  ReadKind read_kind(std::uint32_t offset) const override;

  void set_tx_listener(std::function<void(std::uint8_t)> listener) override {
    tx_listener_ = std::move(listener);
  }
  // The LCR's frame (ten bits for 8N1) at the divisor programmed now.
  Picos char_time() const override { return format().frame_time(); }
  SerialFormat line_format() const override { return format(); }
  bool receiving() const override { return pads_.routed(config_.rxd); }

 private:
  // FIFO entries: the character in bits 7:0, its receive errors (the LSR's
  // PE, FE, BI bits) in bits 15:8.
  struct Fifo {
    std::array<std::uint16_t, kFifoSize> data{};
    unsigned head = 0, count = 0;
    void push(std::uint16_t b) { data[(head + count++) % kFifoSize] = b; }
    std::uint16_t pop() {
      const std::uint16_t b = data[head];
      head = (head + 1) % kFifoSize;
      --count;
      return b;
    }
    std::uint16_t& top() { return data[head]; }
    std::uint16_t top() const { return count ? data[head] : 0; }
    bool any(std::uint16_t bits) const {
      for (unsigned i = 0; i < count; ++i)
        if (data[(head + i) % kFifoSize] & bits) return true;
      return false;
    }
    void clear() { head = count = 0; }
  };
  enum class RxState : std::uint8_t { Idle, Frame, WaitMark };
  // One character on the wire: the instants (in half bits from its start)
  // where TXD0 changes, and its length. Back-to-back frames at one divisor
  // count from the first frame's start, so a stream does not drift by the
  // rounding of each frame. Time is counted in sub-ticks (PCLK cycles x the
  // fraction's MULVAL, so that a half bit is a whole number of them); at a
  // PCLK change the count so far is settled and `origin` moves to that
  // instant.
  struct Frame {
    std::uint8_t byte = 0;
    Picos origin = 0;            // instant from which `done` is counted
    Wide done = 0;               // sub-ticks of this stream elapsed at origin
    std::uint64_t base = 0;      // half bits from the stream's start to this frame's
    Wide sub_ticks = 0;          // per half bit
    std::uint32_t per_pclk = 1;  // sub-ticks per PCLK cycle
    SerialFormat format;         // bits and length, fixed when the stream starts
    std::array<std::uint8_t, 13> at{};
    std::array<bool, 13> level{};
    unsigned edges = 0, next = 0, length = 0;
    bool edges_known = false;  // at/level/edges worked out (find_edges)
  };

  unsigned capacity() const { return fifo_enabled_ ? kFifoSize : 1; }
  // The rate the divisor latch and FDR give: half a bit in sub-ticks, and
  // sub-ticks per PCLK cycle (MULVAL with a fraction, else 1).
  struct Divider {
    Wide half_bit_sub_ticks;
    std::uint32_t sub_ticks_per_pclk;
  };
  Divider divider() const;
  std::uint32_t latch() const { return (dlm_ << 8) | dll_; }  // DLM:DLL
  SerialFormat format() const;
  Picos frame_time_at(unsigned half_bits) const;
  void on_pclk_change();

  std::uint32_t lsr() const;
  // OE, or PE, FE or BI on the character at the top of the RX FIFO.
  bool line_error() const { return overrun_ || (rx_.top() >> 8) != 0; }
  std::uint32_t iir() const;
  std::uint32_t read_rbr();
  void write_thr(std::uint8_t byte);
  void write_fcr(std::uint32_t value);
  void write_lcr(std::uint32_t value);
  void write_fdr(std::uint32_t value);

  void start_frame(bool chained = false);
  void find_edges();
  void on_tx_edge();
  void apply_due_edges();
  void schedule_tx();
  void schedule_next_tx();
  void catch_up();
  void on_frame_end();
  void schedule_thre();
  void clear_tx_fifo();
  void thre_became_true(const SerialFormat& f);
  void set_txd(bool level);
  void on_rxd(bool level);
  void start_rx_frame(Picos start);
  void check_start_bit();
  void sample_frame();
  bool rx_level_at(Picos t) const;
  void receive(std::uint8_t byte, std::uint16_t errors);
  void rx_activity();
  void clear_rx_fifo();
  void update_irq();
  bool has_modem() const { return config_.cts != PinFunction::Reserved; }
  void claim_modem_lines();
  void write_mcr(std::uint32_t value);
  void drive_modem_outputs();
  std::uint32_t read_msr();
  void on_modem_input(std::uint32_t delta_bit, bool level);
  void cancel(Scheduler::Id& id);

  const Config config_;
  Scheduler& sched_;
  ClockTree& clocks_;
  IrqSink& irq_;
  Pads& pads_;
  Log& log_;
  std::function<void(std::uint8_t)> tx_listener_;

  std::uint32_t ier_ = 0, lcr_ = 0, dll_ = 1, dlm_ = 0, scr_ = 0, acr_ = 0, fdr_ = 0x10;
  std::uint32_t ter_ = kTerTxen;
  std::uint32_t mcr_ = 0, msr_changes_ = 0;  // MSR bits 3:0
  bool fifo_enabled_ = false;
  unsigned trigger_ = 1;
  Fifo rx_, tx_;
  bool overrun_ = false;
  bool tx_busy_ = false, txd_ = true;
  bool late_ = false;  // the frame's edges are applied when looked at
  Frame frame_;
  bool thre_pending_ = false, held_two_ = false;
  Picos thre_due_ = kNever;  // the delayed THRE interrupt, when one runs
  bool cti_pending_ = false;
  RxState rx_state_ = RxState::Idle;
  SerialFormat rx_format_;
  Picos rx_start_ = 0;
  std::vector<Edge> rx_edges_;  // RXD0's edges since the start bit fell
  Scheduler::Id tx_event_ = 0, thre_event_ = 0, cti_event_ = 0, rx_event_ = 0;
  ClockSubscription pclk_listener_;
};

}  // namespace sim
