// Board files: what a good file wires (parts, net settings, traces, the same
// as --attach), and one line naming file, line and key for each kind of bad
// file.
#include "board/board_file.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "board/toml_shape.hpp"
#include "core_fixture.hpp"

namespace coretest {
namespace {

// The temporary stream is destroyed at the end of its statement, so the text is flushed and the
// file closed before the path goes back to a caller that loads it at once. A second write under
// the same name replaces the first.
std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

// The file spells nets in several ways that must meet on the same pin: "pin10" in the part and
// "P0.13" in the net table are both pin 13. The unquoted [net.P0.7] is, to TOML, a table 7 inside
// a table P0 inside net, yet it must set pin 7 just as a quoted name would.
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
  // Parts and net settings take effect on the machine during the load, while the traces come back
  // as plain settings whose net names are looked up later by resolve().
  const sim::BoardTraces traces = sim::load_board_file(path, m);
  sim::Nets& nets = m.nets();
  EXPECT_EQ(nets.pull(13), sim::Pull::Up);
  EXPECT_FALSE(nets.level(7));
  EXPECT_DOUBLE_EQ(nets.voltage(22), 1.2);
  EXPECT_EQ(traces.vcd, ::testing::TempDir() + "out.vcd") << "beside the board file";
  EXPECT_EQ(traces.resolve(nets), (std::vector<std::string>{"P0.13", "ledline", "P0.22"}));
  EXPECT_EQ(traces.timescale, sim::Picos{1});

  // The same button from an --attach string presses at the same times.
  nets.keep_history(13);
  // Both histories are switched on before the machine runs, so the two buttons' edges are recorded
  // from the same start.
  nets.keep_history(14);
  // Pin 13 got its pull-up from the board file; pin 14 needs the same one here, or the levels
  // compared below could differ for a reason that has nothing to do with the button.
  m.nets().set_pull(14, sim::Pull::Up);
  m.attach("button:net=P0.14,press=10ms-20ms/30ms-40ms");
  // The last release is at 40 ms, so 50 ms covers both presses. Two presses with two edges apiece
  // give the four entries expected below: 10, 20, 30 and 40 ms.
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
  // Lines count from 1 and blank lines count too: in two_push_pull the second compass's status is
  // the ninth line, after four lines of the first part, a blank one, and the header, kind and cal
  // of the second. An error about a key names that key's line; where the key is absent, as in
  // no_kind, the line is that of the part's header.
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
      // A value of the wrong type: the type wanted, and the type given.
      {"volts_string", "[net.\"P0.2\"]\nvolts = \"1.2\"\n",
       ":2: net.P0.2.volts: must be a number (a voltage from 0 to 3.3), not a string"},
      {"pull_integer", "[net.\"P0.2\"]\npull = 1\n",
       ":2: net.P0.2.pull: must be a string (\"up\", \"down\" or \"none\"), not an integer"},
      {"idle_bool", "[net.\"P0.2\"]\nidle = true\n",
       ":2: net.P0.2.idle: must be a string (\"high\" or \"low\"), not true or false"},
      {"vcd_integer", "[trace]\nvcd = 3\n",
       ":2: trace.vcd: must be a string (a file name), not an integer"},
      {"nets_string", "[trace]\nnets = \"P0.1\"\n",
       ":2: trace.nets: must be a list of net names, not a string"},
      {"kind_bool", "[[part]]\nkind = true\n",
       ":2: kind: must be a string such as \"compass\", not true or false"},
      {"option_table", "[[part]]\nkind = \"compass\"\ncal = {a = 1}\n",
       ":3: cal: must be a string, a number, true or false, or a list of strings, not a table"},
      {"list_of_numbers", "[[part]]\nkind = \"button\"\nnet = \"P0.1\"\npress = [1, 2]\n",
       ":4: press: a list holds strings only, not an integer"},
      // A header left open: the line and what it lacks.
      {"open_array_header", "[trace]\nvcd = \"a.vcd\"\n\n[[part]\nkind = \"led\"\n",
       ":4: the table header '[[part]' is not closed: it needs ']]'"},
      {"open_table_header", "[net.\"P0.2\"\npull = \"up\"\n",
       ":1: the table header '[net.\"P0.2\"' is not closed: it needs ']'"},
      // A TOML decimal is the option's text as a person writes it.
      {"decimal_option", "[[part]]\nkind = \"pot\"\nnet = \"P0.22\"\nvolts = 5.0\n",
       ":4: pot: volts=5 must be from 0 to 3.3"},
      {"two_push_pull",
       "[[part]]\nkind = \"compass\"\ncal = \"P0.13\"\nstatus = \"P0.19\"\n\n"
       "[[part]]\nkind = \"compass\"\ncal = \"P0.14\"\nstatus = \"P0.19\"\n",
       ":9: compass: status=P0.19: P0.19 is driven push-pull by compass and compass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine per case keeps wiring from one file out of the next. Several cases put a
    // compass on P0.19, and a leftover one could bring a push-pull conflict in place of the error
    // wanted.
    sim::Machine m;
    const std::string path = write_file(std::string(c.name) + ".toml", c.text);
    try {
      // Reaching the next statement means that the bad file was accepted. An exception of another
      // type is not caught below and fails the test as well.
      sim::load_board_file(path, m);
      ADD_FAILURE() << "accepted";
    } catch (const sim::BoardFileError& e) {
      const std::string what = e.what();
      // A search backwards from position 0 can match at the start alone, so this is a "starts
      // with" test: path first, then line and message. The text after that prefix is left open.
      EXPECT_EQ(what.rfind(path + c.where, 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
  sim::Machine m;
  const std::string missing = ::testing::TempDir() + "missing.toml";
  EXPECT_THROW(sim::load_board_file(missing, m), sim::BoardFileError);
  // The load must succeed here even though a net name is misspelt, because traced names are
  // checked in resolve(). The wrong name stands on the third line, inside an array begun on the
  // second, so the error has to give the line of the string itself and not that of the nets key.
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

// Relative file names in a board file are taken from its folder, as
// includes are: the board works from any working directory.
TEST(BoardFile, RelativeFileNamesAreTakenFromTheBoardFilesFolder) {
  const std::string dir = scratch_dir() + "board_folder";
  std::filesystem::create_directories(dir);
  const std::string elsewhere = scratch_dir() + "elsewhere.wav";
  const std::string board = dir + "/wired.toml";
  std::ofstream(board) << "[[part]]\nkind = \"speaker\"\nnet = \"pin6\"\nfile = \"tune.wav\"\n\n"
                       << "[[part]]\nkind = \"speaker\"\nnet = \"pin7\"\nfile = \"" << elsewhere
                       << "\"\n\n[trace]\nvcd = \"wired.vcd\"\nnets = [\"pin6\"]\n";
  {
    // The inner scope destroys the machine before the sound files are looked for, so anything the
    // speakers do to their files on destruction is finished by then. The machine is not run:
    // loading the board and dropping it must be enough to create them.
    sim::Machine m;
    const sim::BoardTraces traces = sim::load_board_file(board, m);
    EXPECT_EQ(traces.vcd, dir + "/wired.vcd");
  }
  EXPECT_TRUE(std::filesystem::exists(dir + "/tune.wav"));
  EXPECT_TRUE(std::filesystem::exists(elsewhere)) << "an absolute name stays as it is";

  // An EEPROM's content file is read from beside the board: a short one is
  // refused by that name.
  std::ofstream(dir + "/rom.bin") << std::string(100, '\0');
  std::ofstream(dir + "/rom.toml") << "[[part]]\nkind = \"eeprom24\"\nsda = \"P0.6\"\n"
                                   << "scl = \"P0.7\"\nfile = \"rom.bin\"\n";
  sim::Machine m;
  try {
    sim::load_board_file(dir + "/rom.toml", m);
    ADD_FAILURE() << "a 100-byte content file was taken";
  } catch (const sim::BoardFileError& e) {
    // The byte count shows that the file was found and read, and the folder in the name shows
    // where: a bare rom.bin looked up in the working directory would not give this text.
    EXPECT_NE(std::string(e.what()).find("file=" + dir + "/rom.bin holds 100 bytes"),
              std::string::npos)
        << e.what();
  }
}

// Nesting and key counts a board file never needs would crash the TOML
// reader (its recursion overflows the stack) or take it seconds: they are
// refused with one line before it reads the text.
TEST(BoardFile, DeepOrHugeTextIsRefusedBeforeTheReaderSeesIt) {
  std::string many_keys;
  for (int i = 0; i < 30000; ++i) many_keys += "k" + std::to_string(i) + ".x = 1\n";
  std::string deep_inline = "x = ";
  for (int i = 0; i < 10000; ++i) deep_inline += "{a = ";
  deep_inline += "1" + std::string(10000, '}') + "\n";
  std::string deep_lines = "x = [\n";
  for (int i = 0; i < 40; ++i) deep_lines += "[\n";
  // A hundred brackets stand in a basic string, in a comment and in a multi-line literal string.
  // The expected error is the loader's complaint about the unknown key x, which shows that the
  // text passed the nesting check.
  const std::string quoted = "x = \"" + std::string(100, '[') + "\" # " + std::string(100, '{') +
                             "\ny = '''\n" + std::string(100, '[') + "'''\n";
  struct Case {
    const char* name;
    std::string text;
    const char* where;
  };
  const Case cases[] = {
      {"deep_arrays", "x = " + std::string(8000, '[') + std::string(8000, ']') + "\n",
       ":1: nested deeper than 32 levels"},
      {"deep_inline_tables", deep_inline, ":1: nested deeper than 32 levels"},
      {"deep_dotted_key", "a" + std::string(30000, '.') + " = 1\n", ":1: nested deeper"},
      {"deep_over_lines", deep_lines, ":33: nested deeper than 32 levels"},
      {"many_keys", many_keys, ":513: more than 1024 keys"},
      // Brackets in strings and comments are text, not nesting.
      {"brackets_in_strings", quoted, ":1: x: unknown key"},
      {"line_after_continued_string", "x = \"\"\"a \\\nb\"\"\"\n[[part]\n", ":3: the table header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine m;
    const std::string path = write_file(std::string(c.name) + ".toml", c.text);
    try {
      sim::load_board_file(path, m);
      ADD_FAILURE() << "accepted";
    } catch (const sim::BoardFileError& e) {
      const std::string what = e.what();
      // The message is cut to 200 characters because these inputs hold lines of many thousands,
      // which would swamp the test log if an error quoted one.
      EXPECT_EQ(what.rfind(path + c.where, 0), 0u) << what.substr(0, 200);
    }
  }
  // The result converts to false when the text is accepted and to true when it is refused. The
  // limit is inclusive: 32 levels pass and 33 do not.
  EXPECT_FALSE(sim::check_toml_shape("x = " + std::string(32, '[') + std::string(32, ']')));
  EXPECT_TRUE(sim::check_toml_shape("x = " + std::string(33, '[') + std::string(33, ']')));
  // The limits must leave room for real boards, so the board files in this folder are put through
  // the same check.
  for (const auto& shipped : std::filesystem::directory_iterator(BOARDS_DIR)) {
    if (shipped.path().extension() != ".toml") continue;  // what the boards write beside them
    std::ifstream in(shipped.path());
    // The empty braces make the end-of-stream iterator, so the whole file is read byte for byte,
    // white space included. Outer braces keep the line from being parsed as a function
    // declaration.
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_FALSE(sim::check_toml_shape(text)) << shipped.path();
  }
}

}  // namespace
}  // namespace coretest
