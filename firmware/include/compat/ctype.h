/* <ctype.h> for programs on the board: the character classes of plain
 * ASCII (the C locale), as inline functions. Codes outside 0..127, EOF (-1)
 * included, are in no class; toupper and tolower return them unchanged. */
#ifndef FIRMWARE_COMPAT_CTYPE_H
#define FIRMWARE_COMPAT_CTYPE_H

#ifdef __cplusplus
extern "C" {
#endif

static inline int isdigit(int c) {
  return c >= '0' && c <= '9';
}
static inline int isupper(int c) {
  return c >= 'A' && c <= 'Z';
}
static inline int islower(int c) {
  return c >= 'a' && c <= 'z';
}
static inline int isalpha(int c) {
  return isupper(c) || islower(c);
}
static inline int isalnum(int c) {
  return isalpha(c) || isdigit(c);
}
static inline int isxdigit(int c) {
  return isdigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
/* Space, tab, line feed, vertical tab, form feed, carriage return. */
static inline int isspace(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
static inline int iscntrl(int c) {
  return (c >= 0 && c < ' ') || c == 0x7F;
}
static inline int isprint(int c) {
  return c >= ' ' && c < 0x7F;
}
static inline int isgraph(int c) {
  return c > ' ' && c < 0x7F;
}
static inline int ispunct(int c) {
  return isgraph(c) && !isalnum(c);
}
static inline int toupper(int c) {
  return islower(c) ? c - 'a' + 'A' : c;
}
static inline int tolower(int c) {
  return isupper(c) ? c - 'A' + 'a' : c;
}

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_COMPAT_CTYPE_H */
