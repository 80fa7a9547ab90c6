// Scrambling of a requester's user identifier.
//
// The console scrambles the per-requester user identifier it sends in a
// STAT_UID condition; a table turns the value back with BOP1_UnScramble. The
// encoding keeps text printable and blank padding intact: byte i (0-based) of
// the text, when it is a printable non-blank ASCII character (0x21..0x7E), is
// rotated within those 94 characters by k(i) = (17 + 31 * i) mod 94 positions,
// forwards to scramble, backwards to unscramble; every other byte (blank,
// control, non-ASCII) stays as it is. The work stops at length bytes or at a
// NUL, whichever comes first.
#pragma once

extern "C" {
enum { BOP1_SCRAMBLE = 0, BOP1_UNSCRAMBLE = 1 };
// In place; direction BOP1_UNSCRAMBLE (1) or BOP1_SCRAMBLE (0). 0 on success,
// -1 for a null buffer, a negative length or another direction.
int BOP1_UnScramble(char* buffer, int length, int direction);
int BOP1_Scramble(char* buffer, int length);
}
