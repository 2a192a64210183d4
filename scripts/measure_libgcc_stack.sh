#!/bin/sh
# Measures the stack need of every routine in the libgcc that the firmware
# links (the multilib of -mcpu=arm7tdmi -mthumb-interwork) from its
# disassembly, and writes the table the build's stack check reads:
#
#   scripts/measure_libgcc_stack.sh > firmware/cmake/libgcc_stack.txt
#
# Run it again only when the compiler changes. Per routine (each label in
# the disassembly; aliases at the same address share its line):
#   bytes   every push, stmdb/stmfd sp!, pre-indexed store to sp and
#           sub sp of the routine added up (an upper bound: nothing popped
#           on the way is subtracted);
#   calls   bl targets, branches into other routines (tail calls, shared
#           code) and the routine the code falls through into.
# Through-register calls (_call_via_rN) are the caller's indirect calls,
# which the stack check bounds itself.
set -eu
CC=${CC:-arm-none-eabi-gcc}
OBJDUMP=${OBJDUMP:-arm-none-eabi-objdump}
NM=${NM:-arm-none-eabi-nm}
LIBGCC=$($CC -mcpu=arm7tdmi -mthumb-interwork -print-libgcc-file-name)

echo "# Stack needs of libgcc's routines, in bytes, for the stack check"
echo "# (stack_usage.cmake). Measured by scripts/measure_libgcc_stack.sh from"
echo "# the disassembly of $LIBGCC"
echo "# ($($CC --version | head -n 1), multilib '$($CC -mcpu=arm7tdmi -mthumb-interwork -print-multi-directory)')."
echo "# routine bytes member-of-libgcc.a callees..."

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
$OBJDUMP -dr "$LIBGCC" > "$tmp/dis"
$NM -A "$LIBGCC" 2>/dev/null | awk '$2 ~ /^[TtWw]$/ || $3 ~ /^[TtWw]$/' > "$tmp/syms"

awk -v symfile="$tmp/syms" '
function regs(list,   n, i, parts, r, a, b) {
  gsub(/[{}]/, "", list); n = 0
  split(list, parts, /, */)
  for (i in parts) {
    r = parts[i]
    if (r ~ /-/) { split(r, a, "-"); gsub(/[^0-9]/, "", a[1]); gsub(/[^0-9]/, "", a[2]); n += a[2] - a[1] + 1 }
    else if (r != "") n++
  }
  return n
}
function commit_branch() {
  if (pending != "" && pending != label) calls[label] = calls[label] " " pending
  pending = ""
}
function close_label() {
  commit_branch()
  if (label != "" && falls) fall_from = label
  else fall_from = ""
}
function open_label(name) {
  close_label()
  label = name
  order[++count] = name
  where[name] = member ":" addr
  frame[name] = 0
  if (fall_from != "") calls[fall_from] = calls[fall_from] " " name
  falls = 0
}
/^[^ \t].*\.o: +file format/ { close_label(); fall_from = ""; label = ""; member = $1; sub(/:$/, "", member); next }
/^Disassembly of section/ { close_label(); fall_from = ""; label = ""; next }
/^[0-9a-f]+ <.*>:$/ {
  addr = $1; sub(/^0+/, "", addr); if (addr == "") addr = "0"
  name = $2; sub(/^</, "", name); sub(/>:$/, "", name)
  if (name ~ /-0x/) next          # objdump filler label before the first symbol
  open_label(name); next
}
/^\t\t\t *[0-9a-f]+: R_ARM_/ {
  if ($2 ~ /^R_ARM_(CALL|JUMP24|PC24|THM_CALL|THM_JUMP24|THM_PC22)$/) pending = $3
  next
}
/^ *[0-9a-f]+:\t/ {
  if (label == "") next
  commit_branch()
  n = split($0, f, "\t"); op = f[3]; args = (n >= 4) ? f[4] : ""
  sub(/ *@.*$/, "", args); sub(/ *;.*$/, "", args)
  if (op == "nop" || op == "") next
  if (op == "push" || ((op ~ /^stm(fd|db)$/) && args ~ /^sp!/)) { sub(/^sp!, */, "", args); frame[label] += 4 * regs(args) }
  else if (op ~ /^str/ && match(args, /\[sp, #-[0-9]+\]!/)) { s = substr(args, RSTART, RLENGTH); gsub(/[^0-9]/, "", s); frame[label] += s }
  else if (op ~ /^subs?$/ && args ~ /^sp, (sp, )?#[0-9]+$/) { s = args; sub(/.*#/, "", s); frame[label] += s }
  if (op ~ /^b(l|eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?$/ && match(args, /<[^>+]+/))
    pending = substr(args, RSTART + 1, RLENGTH - 1)
  # Does the code after this instruction fall into the next label?
  falls = !(op == "b" || op == "bx" || op ~ /^(pop|ldm)/ && args ~ /pc/ || op ~ /^(mov|ldr)$/ && args ~ /^pc,/)
  next
}
END {
  close_label()
  while ((getline line < symfile) > 0) {
    split(line, p, " ")
    m = p[1]; sub(/^.*libgcc\.a:/, "", m); sub(/:[0-9a-f]+$/, "", m)
    a = p[1]; sub(/^.*:/, "", a); sub(/^0+/, "", a); if (a == "") a = "0"
    alias_at[m ":" a] = alias_at[m ":" a] " " p[3]
  }
  for (i = 1; i <= count; i++) {
    name = order[i]
    c = calls[name]; split(c, list, " "); out = ""; delete seen
    for (j in list) if (list[j] != "" && !(list[j] in seen)) { seen[list[j]] = 1; out = out " " list[j] }
    split(where[name], w, ":")
    printf "%s %d %s%s\n", name, frame[name], w[1], out
    printed[name] = 1
    split(alias_at[where[name]], al, " ")
    for (j in al) if (al[j] != "" && !(al[j] in printed)) {
      printf "%s 0 %s %s\n", al[j], w[1], name
      printed[al[j]] = 1
    }
  }
}' "$tmp/dis" | sort -u -k1,1
