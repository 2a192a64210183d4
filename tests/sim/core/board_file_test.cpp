// Board files: what a good file wires (parts, net settings, traces, the same
// as --attach), and one line naming file, line and key for each kind of bad
// file.
#include "board/board_file.hpp"

#include <fstream>
#include <string>

#include "core_fixture.hpp"

namespace coretest {
namespace {

std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

TEST(BoardFile, WiresPartsNetsAndTraces) {
  sim::Machine m;
  const std::string path = write_file("good.toml", R"(# a board
[[part]]
kind = "button"
net = "pin10"          # P0.13
press = ["10ms-20ms", "30ms-40ms"]

[[part]]
kind = "led"
net = "ledline"

[net."P0.13"]
pull = "up"

[net.P0.7]
idle = "low"

[net."P0.22"]
volts = 1.2

[trace]
vcd = "out.vcd"
nets = ["P0.13", "ledline", "P0.22"]
timescale = "1ps"
)");
  const sim::BoardTraces traces = sim::load_board_file(path, m);
  sim::Nets& nets = m.nets();
  EXPECT_EQ(nets.pull(13), sim::Pull::Up);
  EXPECT_FALSE(nets.level(7));
  EXPECT_DOUBLE_EQ(nets.voltage(22), 1.2);
  EXPECT_EQ(traces.vcd, "out.vcd");
  EXPECT_EQ(traces.resolve(nets), (std::vector<std::string>{"P0.13", "ledline", "P0.22"}));
  EXPECT_EQ(traces.timescale, sim::Picos{1});

  // The same button from an --attach string presses at the same times.
  nets.keep_history(13);
  nets.keep_history(14);
  m.nets().set_pull(14, sim::Pull::Up);
  m.attach("button:net=P0.14,press=10ms-20ms/30ms-40ms");
  m.run_for(50 * kPicosPerMilli);
  ASSERT_EQ(nets.history(13).size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(nets.history(13)[i].time, nets.history(14)[i].time);
    EXPECT_EQ(nets.history(13)[i].level, nets.history(14)[i].level);
  }
}

TEST(BoardFile, EachKindOfBadFileIsOneLineWithFileLineAndKey) {
  struct Case {
    const char* name;
    const char* text;
    const char* where;  // ":LINE: " and what must follow
  };
  const Case cases[] = {
      {"syntax", "[[part]]\nkind = \"compass\ncal = 1\n", ":2: syntax error in 'kind = \"compass'"},
      {"duplicate", "[trace]\nvcd = \"a\"\nvcd = \"b\"\n", ":3: syntax error in 'vcd = \"b\"'"},
      // A stray UTF-8 continuation byte in a literal string: the TOML reader
      // would read past its buffer on it.
      {"not_utf8",
       "[[part]]\n'a\xa9"
       "\xa9"
       "b' = 1\n",
       ":2: not UTF-8 text"},
      {"unknown_part", "[[part]]\nkind = \"compas\"\n", ":2: kind = \"compas\": unknown part"},
      {"unknown_option",
       "[[part]]\nkind = \"compass\"\ncal = \"P0.13\"\nstatus = \"P0.19\"\nspeed = 3\n",
       ":5: compass: unknown option 'speed'"},
      {"unknown_top_key", "[[part]]\nkind = \"led\"\nnet = \"P0.9\"\n[wires]\na = 1\n",
       ":4: wires: unknown key"},
      {"unknown_net_key", "[net.\"P0.2\"]\npul = \"up\"\n", ":2: net.P0.2.pul: unknown key"},
      {"unknown_trace_key", "[trace]\nfile = \"x.vcd\"\n", ":2: trace.file: unknown key"},
      {"bad_timescale", "[trace]\nvcd = \"x.vcd\"\ntimescale = \"5ns\"\n",
       ":3: trace.timescale: must be one of 1ps, 10ps"},
      {"timescale_not_text", "[trace]\ntimescale = 1\n", ":2: trace.timescale: must be one of"},
      {"bad_net_in_part", "[[part]]\nkind = \"compass\"\ncal = \"P0.40\"\nstatus = \"P0.19\"\n",
       ":3: compass: cal: 'P0.40' is not a port-0 pin"},
      {"bad_net_table", "\n[net.pin99]\npull = \"up\"\n",
       ":2: net.pin99: 'pin99' is not one of the board's pin numbers (pin0 to pin23)"},
      {"bad_value", "[net.\"P0.2\"]\npull = \"sideways\"\n", ":2: net.P0.2.pull: must be"},
      {"bad_volts", "[net.\"P0.2\"]\nvolts = 5\n", ":2: net.P0.2.volts: must be a voltage"},
      {"no_kind", "[[part]]\nnet = \"P0.9\"\n", ":1: part: no kind"},
      {"two_push_pull",
       "[[part]]\nkind = \"compass\"\ncal = \"P0.13\"\nstatus = \"P0.19\"\n\n"
       "[[part]]\nkind = \"compass\"\ncal = \"P0.14\"\nstatus = \"P0.19\"\n",
       ":9: compass: status=P0.19: P0.19 is driven push-pull by compass and compass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine m;
    const std::string path = write_file(std::string(c.name) + ".toml", c.text);
    try {
      sim::load_board_file(path, m);
      ADD_FAILURE() << "accepted";
    } catch (const sim::BoardFileError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(path + c.where, 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
  sim::Machine m;
  const std::string missing = ::testing::TempDir() + "missing.toml";
  EXPECT_THROW(sim::load_board_file(missing, m), sim::BoardFileError);
  const std::string traced =
      write_file("trace_typo.toml", "[trace]\nnets = [\"P0.1\",\n \"chian1\"]\n");
  const sim::BoardTraces t = sim::load_board_file(traced, m);
  try {
    t.resolve(m.nets());
    ADD_FAILURE() << "an unknown traced net was accepted";
  } catch (const sim::BoardFileError& e) {
    EXPECT_EQ(std::string(e.what()), traced + ":3: trace.nets: no net 'chian1' on this board");
  }
}

}  // namespace
}  // namespace coretest
