# Front door. Everything goes through CMake presets; see README.md.
#
#   make run     install what is missing, build, boot the walkthrough
#                (ELF=other.elf boots another image, BOARD=my.toml wires
#                another board, SIMFLAGS=... adds options)
#   make test    install what is missing, build, run every test
#   make bench   simulator speed figures
#   make flash PORT=/dev/ttyUSB0   program a real board over its ISP port
#   make gdb     boot the image halted, waiting for GDB on port $(GDB_PORT)
#                (ELF=other.elf debugs another image)
#   make program SRC="~/robot/main.c ~/robot/motor.c" [NAME=robot]
#                a program of one's own: main.elf/.bin/.hex beside main.c
#   make fuzz    fuzz the loader, HEX parser, command line, GDB stub, board files
#                ($(FUZZ_RUNS) cases each; make test runs $(FUZZ_BRIEF) of each)

PRESET   ?= default
BUILD    := build
SIM      := $(BUILD)/sim/lpc2103-sim
ELF      := $(BUILD)/firmware/compass.elf
HEX      := $(BUILD)/firmware/compass.hex
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)

# Real board: ISP over the console port. The board's crystal is 20 MHz.
PORT     ?= /dev/ttyUSB0
BAUD     ?= 38400
XTAL_KHZ ?= 20000
ISPFLAGS ?= -control

GDB_PORT ?= 3333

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

.PHONY: all deps build run test bench flash gdb program fuzz format clean

all: build

deps:
	@scripts/deps.sh

$(BUILD)/CMakeCache.txt:
	cmake --preset $(PRESET)

build: $(BUILD)/CMakeCache.txt
	cmake --build --preset $(PRESET) -j $(JOBS)

# run builds only the simulator and the image, not the tests.
run: deps $(BUILD)/CMakeCache.txt
	cmake --build --preset $(PRESET) -j $(JOBS) --target lpc2103-sim firmware
	$(SIM) $(SIMFLAGS) --board $(BOARD) $(ELF)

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

bench: deps $(BUILD)/CMakeCache.txt
	cmake --build --preset $(PRESET) -j $(JOBS) --target lpc2103-bench firmware
	$(BUILD)/sim/lpc2103-bench

flash:
	@scripts/deps.sh flash
	@$(MAKE) --no-print-directory build
	lpc21isp -hex $(ISPFLAGS) $(HEX) $(PORT) $(BAUD) $(XTAL_KHZ)

gdb:
	@scripts/deps.sh gdb
	@$(MAKE) --no-print-directory build
	$(SIM) --gdb $(GDB_PORT) --board $(BOARD) $(ELF)

program: deps
	@test -n "$(SRC)" || { echo 'usage: make program SRC="path/main.c [more.c ...]" [NAME=name]' >&2; exit 2; }
	cmake -S firmware -B $(PROGRAM_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake \
	    -DCMAKE_BUILD_TYPE=MinSizeRel "-DPROGRAM_SOURCES=$(subst $(space),;,$(strip $(PROGRAM_SRC)))" \
	    -DPROGRAM_NAME=$(NAME)
	cmake --build $(PROGRAM_BUILD) -j $(JOBS) --target own_program_image

format:
	find firmware sim tests \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) -print0 | xargs -0 clang-format -i

clean:
	rm -rf $(BUILD)
