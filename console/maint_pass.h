// Console passwords: the remote-maintenance password and the local reclaim
// password (each in a short and a long form) and the console login
// password. They are settings of the parameter store holding salted
// PBKDF2-HMAC-SHA256 hashes, never the letters; a missing or unreadable
// setting means the default form. Failures are answered after a delay that
// grows with each failure of the same password.
#pragma once

#include <cstddef>

enum MaintPass { PASS_TCP = 0, PASS_SVC = 1, PASS_CONSOLE = 2 };

// 1 when the word begins with one of the password's forms (compared on the
// form's length), else 0. The time taken does not depend on the letters.
int maint_pass_check(MaintPass which, const char* word);
// The stored text of a form: a hash of plain with a fresh salt. 0, or -1
// when out does not hold it (kMaintPassText bytes do).
int maint_pass_hash(const char* plain, char* out, size_t size);
constexpr size_t kMaintPassText = 100;

// Records a failure and returns how long to wait before answering it (ms):
// 100 ms, doubling per failure up to 3.2 s; ten quiet minutes start over.
unsigned maint_pass_failed(MaintPass which);
void maint_pass_succeeded(MaintPass which);
// Forgets every recorded failure (tests).
void maint_pass_reset_failures();
