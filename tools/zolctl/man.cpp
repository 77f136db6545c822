// Writes zolctl(1) and zolctl's bash completion from its help tables:
// zolctl_man MAN-FILE COMPLETION-FILE.
#include <stdio.h>

#include <string>

#include <zolversion.h>

#include "help.h"

namespace {

bool Write(const char* path, const std::string& text) {
  FILE* out = fopen(path, "w");
  if (!out) {
    perror(path);
    return false;
  }
  const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
  return fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: zolctl_man MAN-FILE COMPLETION-FILE\n");
    return 2;
  }
  return Write(argv[1], zolctl::ManualPage(ZOL_VERSION)) && Write(argv[2], zolctl::BashCompletion()) ? 0 : 1;
}
