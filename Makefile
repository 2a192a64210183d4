# Front door. Everything goes through CMake presets; see README.md, and
# `make help` for the targets.
#
# The build is quiet: each image prints one line of figures and keeps its
# full report in NAME.size.txt beside it. VERBOSE=1 shows everything.

# PRESET picks a tree of CMakePresets.json: default builds in build/ itself
# (the documented paths), each other preset in build/PRESET.
PRESET   ?= default
BUILD    := build
TREE     := $(if $(filter default,$(PRESET)),$(BUILD),$(BUILD)/$(PRESET))
SIM      := $(TREE)/sim/lpc2103-sim
SHIPPED_ELF := $(TREE)/firmware/compass.elf
SHIPPED_HEX := $(TREE)/firmware/compass.hex
ELF      := $(SHIPPED_ELF)
HEX      := $(SHIPPED_HEX)
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)

# Real board: ISP over the console port. The board's crystal is 20 MHz.
PORT     ?= /dev/ttyUSB0
BAUD     ?= 38400
XTAL_KHZ ?= 20000
ISPFLAGS ?= -control

GDB_PORT ?= 3333
VIEW_PORT ?= 8023

# The board that run and gdb wire the image into.
BOARD    ?= boards/compass.toml

FUZZ_RUNS  ?= 100000
FUZZ_TIME  ?= 0
FUZZ_BRIEF := 2000

# A program of one's own: absolute paths or ~/..., relative ones are taken
# from this folder. Each output folder gets a build folder of its own.
empty    :=
space    := $(empty) $(empty)
PROGRAM_SRC   = $(foreach s,$(SRC),$(abspath $(patsubst ~/%,$(HOME)/%,$(s))))
PROGRAM_BUILD = $(BUILD)/programs/$(subst /,_,$(dir $(firstword $(PROGRAM_SRC))))$(NAME)

# What the image targets build: the firmware only for the shipped image;
# an image of one's own (ELF=..., HEX=...) is used as it is.
FIRMWARE_FOR = $(if $(filter $(abspath $(SHIPPED_ELF) $(SHIPPED_HEX)),$(abspath $(1))),firmware)

# Quiet unless VERBOSE: no directory lines from the nested makes, and the
# configure step of a program of one's own only speaks on trouble (stderr).
ifeq ($(VERBOSE),)
MAKEFLAGS += --no-print-directory
QUIET_CONFIGURE := >/dev/null
endif

.PHONY: all help deps build run view test bench coverage flash gdb program new fuzz format clean

all: build

help:
	@echo 'make run       build the simulator and the image, boot it here (ELF=my.elf, BOARD=my.toml, SIMFLAGS=...)'
	@echo 'make view      make run with the board in the browser too: open the address it prints (VIEW_PORT=$(VIEW_PORT))'
	@echo 'make test      build everything, run every test, then a short fuzzing run'
	@echo 'make program   SRC="main.c ..." [NAME=name] [DEBUG=1]: main.elf/.bin/.hex beside main.c'
	@echo 'make new       DIR=~/robot: write a first program there (main.c, board.toml, scenario.toml)'
	@echo 'make gdb       boot the image halted, waiting for GDB on port $(GDB_PORT) (ELF=my.elf)'
	@echo 'make flash     write the image to a real board over its ISP port (PORT=$(PORT), HEX=my.hex)'
	@echo 'make build     build the simulator, the firmware and the tests'
	@echo 'make bench     the simulator'"'"'s speed figures'
	@echo 'make coverage  run every scenario with --coverage, merge, HTML report in $(TREE)/coverage/'
	@echo 'make fuzz      fuzz the loaders, command line, GDB stub and board files ($(FUZZ_RUNS) cases each)'
	@echo 'make deps      install the Debian packages that are missing'
	@echo 'make format    clang-format every C and C++ source'
	@echo 'make clean     remove $(BUILD)/'
	@echo 'make help      this list'
	@echo 'PRESET=debug   with build, run, test, bench, coverage, gdb, flash: that tree of CMakePresets.json (build/debug; release: build/release)'
	@echo 'VERBOSE=1      with any target: every command, and each image'"'"'s full report (else in NAME.size.txt)'

deps:
	@scripts/deps.sh

$(TREE)/CMakeCache.txt:
	cmake --preset $(PRESET)

build: $(TREE)/CMakeCache.txt
	cmake --build --preset $(PRESET) -j $(JOBS)

# run and gdb build only the simulator and, for the shipped image, the
# firmware; never the tests.
run: deps $(TREE)/CMakeCache.txt
	cmake --build --preset $(PRESET) -j $(JOBS) --target lpc2103-sim $(call FIRMWARE_FOR,$(ELF))
	$(SIM) $(SIMFLAGS) --board $(BOARD) $(ELF)

# view: make run, and the board served to the browser on 127.0.0.1.
view: deps $(TREE)/CMakeCache.txt
	cmake --build --preset $(PRESET) -j $(JOBS) --target lpc2103-sim $(call FIRMWARE_FOR,$(ELF))
	$(SIM) --view $(VIEW_PORT) $(SIMFLAGS) --board $(BOARD) $(ELF)

test: deps
	@$(MAKE) --no-print-directory build
	ctest --preset $(PRESET) -j $(JOBS)
	@$(MAKE) --no-print-directory fuzz FUZZ_RUNS=$(FUZZ_BRIEF) FUZZ_TIME=7

# The fuzz build is its own tree (clang, libFuzzer, ASan, UBSan): build/fuzz.
# The loaders are seeded with the images of the default build when it has them.
fuzz: deps
	@test -f $(BUILD)/fuzz/CMakeCache.txt || cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/fuzz.sh $(FUZZ_RUNS) $(FUZZ_TIME)

bench: deps $(TREE)/CMakeCache.txt
	cmake --build --preset $(PRESET) -j $(JOBS) --target lpc2103-bench firmware
	$(TREE)/sim/lpc2103-bench

# coverage runs the walkthrough's scenario and each example's on its image
# with --coverage (scenarios/compass_fail.toml fails on purpose and is left
# out), merges the tracefiles with lcov -a and renders them with genhtml.
COVERAGE := $(TREE)/coverage
coverage: deps $(TREE)/CMakeCache.txt
	cmake --build --preset $(PRESET) -j $(JOBS) --target lpc2103-sim firmware
	@rm -rf $(COVERAGE) && mkdir -p $(COVERAGE)/runs
	@for s in scenarios/*.toml; do \
	  name=$$(basename $$s .toml); \
	  case $$name in \
	    *.board|compass_fail) continue ;; \
	    compass*) elf=$(SHIPPED_ELF) ;; \
	    *) elf=$(TREE)/firmware/examples/$$name.elf ;; \
	  esac; \
	  $(SIM) --console none --scenario $$s --coverage $(COVERAGE)/runs/$$name.info $$elf \
	    >/dev/null 2>$(COVERAGE)/runs/$$name.log \
	    && echo "coverage: $$s" \
	    || { echo "coverage: $$s failed (see $(COVERAGE)/runs/$$name.log)" >&2; exit 1; }; \
	done
	@lcov --quiet --rc lcov_branch_coverage=1 $$(for f in $(COVERAGE)/runs/*.info; do echo -a $$f; done) \
	  -o $(COVERAGE)/coverage.info
	@genhtml --quiet --branch-coverage --title "scenarios" -o $(COVERAGE) $(COVERAGE)/coverage.info
	@echo "coverage: $(COVERAGE)/index.html"

# flash builds the firmware for the shipped image only; HEX=... (a .hex,
# or a .bin) is written as it is.
flash: $(if $(call FIRMWARE_FOR,$(HEX)),$(TREE)/CMakeCache.txt)
	@scripts/deps.sh flash
	$(if $(call FIRMWARE_FOR,$(HEX)),cmake --build --preset $(PRESET) -j $(JOBS) --target firmware)
	lpc21isp $(if $(filter %.bin,$(HEX)),-bin,-hex) $(ISPFLAGS) $(HEX) $(PORT) $(BAUD) $(XTAL_KHZ)

gdb: $(TREE)/CMakeCache.txt
	@scripts/deps.sh gdb
	cmake --build --preset $(PRESET) -j $(JOBS) --target lpc2103-sim $(call FIRMWARE_FOR,$(ELF))
	$(SIM) --gdb $(GDB_PORT) --board $(BOARD) $(ELF)

# program builds the library and the program, nothing else.
# new writes a first program of one's own into DIR; nothing is built.
new:
	@scripts/new.sh "$(patsubst ~/%,$(HOME)/%,$(DIR))"

program: deps
	@test -n "$(SRC)" || { echo 'usage: make program SRC="path/main.c [more.c ...]" [NAME=name] [DEBUG=1]' >&2; exit 2; }
	@for f in $(PROGRAM_SRC); do test -f "$$f" || { echo "make program: no such source file: $$f" >&2; exit 2; }; done
	@cmake -S firmware -B $(PROGRAM_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake \
	    -DCMAKE_BUILD_TYPE=MinSizeRel "-DPROGRAM_SOURCES=$(subst $(space),;,$(strip $(PROGRAM_SRC)))" \
	    -DPROGRAM_NAME=$(NAME) -DPROGRAM_DEBUG=$(if $(filter-out 0,$(DEBUG)),ON,OFF) $(QUIET_CONFIGURE)
	cmake --build $(PROGRAM_BUILD) -j $(JOBS) --target own_program_image

format:
	find firmware sim tests \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) -print0 | xargs -0 clang-format -i

clean:
	rm -rf $(BUILD)
