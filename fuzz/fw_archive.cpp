// A file archive as the installer unpacks it: web pages into /home/http
// (_HttpCommonHtmlProcess, the pages entry of a container) or voice
// prompts into /nand1/ppt/SET/ (JOQPromptProcess, the web upload of a
// prompt set): the count, each member's header and data lengths, its name
// from outside, the end marker that takes the next 200 bytes and ends the
// archive.
//
// Input: a set-up byte (bit 0 prompts, bits 1-2 the prompt set 0-3), then
// the archive. What it unpacked is removed after each input.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fuzz/fuzz.h"
#include "web/container.h"

namespace fs = std::filesystem;

namespace {

void clean() {
  fs::remove_all("home");
  fs::remove_all("nand1");
  fs::create_directories("home/http");
  for (int set = 0; set < 4; set++) fs::create_directories("nand1/ppt/" + std::to_string(set));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  clean();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 16)) return -1;
  FILE* f = std::fopen("home/arc.rom", "wb");
  if (!f) std::abort();
  if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  if (data[0] & 1)
    JOQPromptProcess(data[0] >> 1 & 3, "/home/arc.rom");
  else
    _HttpCommonHtmlProcess("/home/arc.rom");
  clean();
  return 0;
}
