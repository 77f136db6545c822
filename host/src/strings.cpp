/* ANSI string helpers. Only ASCII letters fold, like the names Windows
   compares for devices, registry keys and modules in this subset. */
#include <string.h>

#include "internal.h"

namespace zolhost {

static char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string FoldCase(const char* text) {
  std::string folded(text ? text : "");
  for (char& c : folded) c = Fold(c);
  return folded;
}

bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    if (Fold(*a) != Fold(*b)) return false;
  }
  return *a == *b;
}

}  // namespace zolhost

int WINAPI lstrlenA(LPCSTR text) { return text ? int(strlen(text)) : 0; }
