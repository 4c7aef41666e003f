// Service commands typed on the console as the shell hands them to the
// service command interpreter (Set_Serial_Specific): the line with its
// words joined, the keyword table in its order, the digit and hexadecimal
// notation of the arguments, the port checks and every handler's reading
// of the text behind its keyword (voice path, lines, system, LLDP) on the
// simulated chips, GPIO, PHY and store.
//
// Input: the line as typed (cut at a NUL, at most 1600 characters); the
// shell's words of it are handed on too. A handler that restarts the
// program ends the input; the store then starts again from its defaults.
#include <cstdio>
#include <string>

#include "console/par.h"
#include "console/svc.h"
#include "fuzz/fuzz.h"
#include "fuzz/svc_state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  svc_state::setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kParLineMax) return -1;
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.c_str();
  static ParArgs a;
  a = ParArgs{};
  std::snprintf(a.line, sizeof a.line, "%s", line.c_str());
  par_parse(&a);
  if (fuzz::run([&] { Set_Serial_Specific(static_cast<int>(line.size()), line.c_str(), &a); })) svc_state::fresh_store();
  return 0;
}
