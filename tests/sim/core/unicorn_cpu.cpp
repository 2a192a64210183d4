#include "unicorn_cpu.hpp"

#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr int kRegs[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                           UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                           UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                           UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14, UC_ARM_REG_R15};

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

Cpu::Cpu() {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
  // An ARMv4T core, like the ARM7TDMI: Thumb runs, ARMv5 encodings do not.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "CPU model");
}

Cpu::~Cpu() {
  if (!uc_) return;
  // Dropping every translation first frees what Unicorn keeps for pages
  // whose code the CPU overwrote (it would leak it on close). Code only
  // comes from mapped memory, and walking just those ranges is quick where
  // the whole address space costs tens of milliseconds.
  uc_mem_region* regions = nullptr;
  std::uint32_t count = 0;
  if (uc_mem_regions(uc_, &regions, &count) == UC_ERR_OK) {
    for (std::uint32_t i = 0; i < count; ++i)
      uc_ctl_remove_cache(uc_, regions[i].begin, regions[i].end + 1);
    uc_free(regions);
  } else {
    uc_ctl_remove_cache(uc_, 0, 0xFFFFFFFF);
  }
  uc_close(uc_);
}

std::uint32_t Cpu::reg(unsigned n) const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, kRegs[n & 15], &v);
  return v;
}

void Cpu::read_regs(std::uint32_t mask, std::uint32_t (&out)[17]) const {
  int ids[17];
  void* vals[17];
  int n = 0;
  for (unsigned r = 0; r < 17; ++r) {
    if (!(mask & (1u << r))) continue;
    ids[n] = r == 16 ? UC_ARM_REG_CPSR : kRegs[r];
    vals[n++] = &out[r];
  }
  if (n) uc_reg_read_batch(uc_, ids, vals, n);
}

void Cpu::set_reg(unsigned n, std::uint32_t v) {
  if ((n & 15) == 15) {
    jump((v & ~1u) | (thumb() ? 1u : 0u));
    return;
  }
  uc_reg_write(uc_, kRegs[n & 15], &v);
}

std::uint32_t Cpu::cpsr() const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, UC_ARM_REG_CPSR, &v);
  return v;
}

void Cpu::set_cpsr(std::uint32_t v) {
  uc_reg_write(uc_, UC_ARM_REG_CPSR, &v);
}

std::uint32_t Cpu::resume_address() const {
  const std::uint32_t pc = reg(15);
  return thumb() ? (pc | 1u) : (pc & ~3u);
}

void Cpu::jump(std::uint32_t addr) {
  // Unicorn takes the Thumb state from bit 0 of a PC write.
  const std::uint32_t pc = (addr & 1) ? addr : (addr & ~3u);
  uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
}

std::uint32_t Cpu::banked(Mode m, int r) const {
  const std::uint32_t saved = cpsr();
  const std::uint32_t want = (saved & ~psr::kModeMask) | static_cast<std::uint32_t>(m);
  auto* self = const_cast<Cpu*>(this);
  if (want != saved) self->set_cpsr(want);
  std::uint32_t v = 0;
  uc_reg_read(uc_, r, &v);
  if (want != saved) self->set_cpsr(saved);
  return v;
}

std::uint32_t Cpu::banked_sp(Mode m) const {
  return banked(m == Mode::User ? Mode::Sys : m, UC_ARM_REG_SP);
}
std::uint32_t Cpu::banked_lr(Mode m) const {
  return banked(m == Mode::User ? Mode::Sys : m, UC_ARM_REG_LR);
}
std::uint32_t Cpu::spsr(Mode m) const {
  if (m == Mode::User || m == Mode::Sys) return 0;
  return banked(m, UC_ARM_REG_SPSR);
}

void Cpu::enter(Exception e, std::uint32_t lr) {
  const ExceptionVector en = vector_of(e);
  const std::uint32_t old = cpsr();
  std::uint32_t now =
      (old & ~(psr::kModeMask | psr::kThumb)) | static_cast<std::uint32_t>(en.mode) | psr::kIrqMask;
  if (en.mask_fiq) now |= psr::kFiqMask;
  set_cpsr(now);
  uc_reg_write(uc_, UC_ARM_REG_SPSR, &old);
  uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
  uc_reg_write(uc_, UC_ARM_REG_PC, &en.vector);
}

void Cpu::reset() {
  // Clear every bank, then settle in SVC with both interrupts masked.
  for (Mode m : {Mode::Fiq, Mode::Irq, Mode::Abt, Mode::Und, Mode::Sys, Mode::Svc}) {
    set_cpsr(static_cast<std::uint32_t>(m) | psr::kIrqMask | psr::kFiqMask);
    const std::uint32_t zero = 0;
    for (int r = 0; r < 15; ++r) uc_reg_write(uc_, kRegs[r], &zero);
    if (m != Mode::Sys) uc_reg_write(uc_, UC_ARM_REG_SPSR, &zero);
  }
  const std::uint32_t pc = 0;
  uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
}

}  // namespace sim
