// Where the simulated board's console (UART0) meets the host.
//
// StdioConsole: stdout gets the console's bytes, stdin is the keyboard. On a
// terminal, stdin is put in raw mode (every key goes to the board, Ctrl-C
// included) and the firmware's bare line feed is shown as a new line (CR LF),
// as a terminal program's implicit carriage return does; Ctrl-] (0x1D) quits.
// A pipe or file gets exactly the bytes the board sent.
//
// PtyConsole: a pseudo-terminal for a terminal program (its path is printed
// on stderr); bytes pass unchanged both ways, no quit key. A pty has no
// modem lines (TIOCMGET/TIOCMSET fail with ENOTTY), so a program's DTR and
// RTS never reach the board; the speed it sets is kept and can be read.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

namespace sim {

class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  virtual void write(std::uint8_t byte) = 0;
  // Whatever the user typed since the last call (never blocks).
  virtual std::string read_available() = 0;
  // A descriptor that polls readable when there is input to read (-1: none
  // to wait for), so that a paced run can sleep until a key comes.
  virtual int input_fd() const { return -1; }
  virtual bool quit_requested() const { return false; }
  // Input is interactive (a person types): pacing to the wall clock suits it.
  virtual bool interactive() const { return false; }
  virtual void flush() {}
  // The baud rate the host side set on the line; 0 when it has none.
  virtual unsigned line_rate() const { return 0; }
  // Whoever read the console's output has gone (EPIPE): what follows is lost.
  virtual bool output_gone() const { return false; }
};

inline constexpr std::uint8_t kQuitKey = 0x1D;  // Ctrl-]

class StdioConsole : public ConsoleBackend {
 public:
  // `read_input` false: stdin is left alone (the console only prints).
  explicit StdioConsole(bool read_input = true);
  ~StdioConsole() override;
  StdioConsole(const StdioConsole&) = delete;
  StdioConsole& operator=(const StdioConsole&) = delete;

  void write(std::uint8_t byte) override;
  std::string read_available() override;
  int input_fd() const override;
  bool quit_requested() const override { return quit_; }
  bool interactive() const override { return in_tty_; }
  void flush() override;
  // A write failed with EPIPE, or stdout is a pipe whose reader has closed
  // it (seen without writing, so a board that has gone quiet is noticed).
  bool output_gone() const override;

 private:
  bool read_input_;
  mutable bool out_gone_ = false;
  bool out_pipe_ = false;
  bool in_tty_ = false;
  bool out_tty_ = false;
  bool raw_ = false;
  bool eof_ = false;
  bool quit_ = false;
  struct termios saved_ {};
  std::string out_;
};

class PtyConsole : public ConsoleBackend {
 public:
  PtyConsole();  // throws std::runtime_error if no pty can be had
  ~PtyConsole() override;
  PtyConsole(const PtyConsole&) = delete;
  PtyConsole& operator=(const PtyConsole&) = delete;

  const std::string& path() const { return path_; }
  void write(std::uint8_t byte) override;
  std::string read_available() override;
  int input_fd() const override { return master_; }
  bool interactive() const override { return true; }
  unsigned line_rate() const override;  // the speed the program on the pty set

 private:
  int master_ = -1;
  int keep_slave_ = -1;  // held open so writes before a program connects do not fail
  std::string path_;
};

}  // namespace sim
