// Scrambling of requester identifiers (see zvxfw/bop1.h).
#include <zvxfw/bop1.h>

extern "C" {

// Shifts each printable, non-blank ASCII byte before the first NUL in place, by an amount set by
// its position; direction decides whether the shift is applied or undone.
int BOP1_UnScramble(char* buffer, int length, int direction) {
  if (!buffer || length < 0 || (direction != BOP1_SCRAMBLE && direction != BOP1_UNSCRAMBLE)) return -1;
  for (int i = 0; i < length && buffer[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(buffer[i]);
    if (c < 0x21 || c > 0x7E) continue;
    int k = (17 + 31 * i) % 94;
    int pos = c - 0x21;
    // At i 0, k is 17, so 'A' (32) becomes 49, 'R'; adding 94 keeps the reverse from going
    // negative.
    pos = direction == BOP1_SCRAMBLE ? (pos + k) % 94 : (pos + 94 - k) % 94;
    buffer[i] = static_cast<char>(0x21 + pos);
  }
  return 0;
}

int BOP1_Scramble(char* buffer, int length) { return BOP1_UnScramble(buffer, length, BOP1_SCRAMBLE); }
}
