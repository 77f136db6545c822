/*
 * MessageBoxA on a host without a desktop: the box is recorded for tests,
 * shown on standard error and "clicked" at once.
 */
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "internal.h"

namespace {

// Holds the latest box only: each call overwrites text, caption and style, while count keeps
// growing.
struct Boxes {
  std::mutex lock;
  int count = 0;
  std::string text, caption;
  uint32_t style = 0;
};

// Allocated once and never freed, so no destructor pulls the record away from a thread still
// running at exit.
Boxes& boxes() {
  static Boxes* b = new Boxes;
  return *b;
}

// Cuts to size - 1 bytes and terminates: with size 4, "Hello" arrives as "Hel" and a NUL. Refusing
// size 0 also keeps size - 1 from wrapping around.
void CopyOut(const std::string& from, char* to, uint32_t size) {
  if (!to || size == 0) return;
  size_t n = from.size() < size - 1 ? from.size() : size - 1;
  memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT style) {
  return zolhost::Guarded<int>(IDOK, [&]() -> int {
    Boxes& b = boxes();
    std::lock_guard<std::mutex> guard(b.lock);
    b.count++;
    b.text = text ? text : "";
    // Windows titles a box "Error" when the caption is null.
    b.caption = caption ? caption : "Error";
    b.style = style;
    fprintf(stderr, "[MessageBox] %s: %s\n", b.caption.c_str(), b.text.c_str());
    return IDOK;
  });
}

int ZolHostMessageBoxes(char* text, uint32_t textSize, char* caption, uint32_t captionSize, uint32_t* style) {
  return zolhost::Guarded<int>(0, [&]() -> int {
    Boxes& b = boxes();
    std::lock_guard<std::mutex> guard(b.lock);
    CopyOut(b.text, text, textSize);
    CopyOut(b.caption, caption, captionSize);
    if (style) *style = b.style;
    return b.count;
  });
}
