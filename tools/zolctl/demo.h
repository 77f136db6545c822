// `zolctl demo`: a typical client session against the reference driver, with
// every request and reply shown by name.
#ifndef ZOLCTL_DEMO_H
#define ZOLCTL_DEMO_H

#include <string>

namespace zolctl {

// Loads `library` with the reference driver installed and walks through the
// session. 0 when every request was served and no reference was left behind.
int RunDemo(const std::string& library);

}  // namespace zolctl

#endif
