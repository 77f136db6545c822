/*
 * The file form of the registry, rewritten whole (temporary file, then
 * rename) after every change so that another process never reads half a
 * file. It is line-based text:
 *
 *   zolhost-registry 1
 *   K <key path>                  a key, its names joined by '\'; "-" is the root
 *   V <name> <type> <data>        a value of the key on the last K line
 *
 * <type> is decimal. <key path>, <name> and <data> are byte strings written
 * with every byte outside '!'..'~', every '%' and a lone "-" as %XX
 * (upper-case hex); the empty string is written "-". So any byte survives,
 * and fields never contain spaces. Keys are written parents first; lines
 * that cannot be read are skipped.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "registry.h"

namespace zolhost {

namespace {

const char Header[] = "zolhost-registry 1";

std::string Escape(const std::string& bytes) {
  if (bytes.empty()) return "-";
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    if (c > ' ' && c < 0x7F && c != '%' && !(c == '-' && bytes.size() == 1)) {
      text += char(c);
    } else {
      text += '%';
      text += hex[c >> 4];
      text += hex[c & 15];
    }
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(const std::string& text, std::string& bytes) {
  bytes.clear();
  if (text == "-") return true;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    bytes += char(high << 4 | low);
    i += 2;
  }
  return true;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

void WriteKey(FILE* file, const RegistryKey& key, const std::string& path) {
  fprintf(file, "K %s\n", Escape(path).c_str());
  for (const auto& entry : key.values) {
    const RegistryValue& v = entry.second;
    fprintf(file, "V %s %u %s\n", Escape(v.name).c_str(), unsigned(v.type), Escape(v.data).c_str());
  }
  for (const auto& entry : key.children) {
    const RegistryKey& child = *entry.second;
    WriteKey(file, child, path.empty() ? child.name : path + "\\" + child.name);
  }
}

}  // namespace

void LoadRegistryFile(const std::string& path, const std::shared_ptr<RegistryKey>& root) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return;
  std::shared_ptr<RegistryKey> current;
  std::string line;
  bool headerSeen = false;
  for (int c = fgetc(file);; c = fgetc(file)) {
    if (c != '\n' && c != EOF) {
      line += char(c);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f = Fields(line);
    std::string a, b;
    if (!headerSeen) {
      headerSeen = line == Header;
    } else if (f.size() == 2 && f[0] == "K" && Unescape(f[1], a)) {
      std::vector<std::string> names;
      current = SplitKeyPath(a.c_str(), names) == ERROR_SUCCESS ? WalkKeys(root, names, true, nullptr) : nullptr;
    } else if (f.size() == 4 && f[0] == "V" && current && Unescape(f[1], a) && Unescape(f[3], b)) {
      char* end;
      unsigned long type = strtoul(f[2].c_str(), &end, 10);
      if (*end == '\0' && !f[2].empty()) SetRegistryValue(*current, a.c_str(), DWORD(type), b.data(), DWORD(b.size()));
    }
    line.clear();
    if (c == EOF) break;
  }
  fclose(file);
}

bool SaveRegistryFile(const std::string& path, const RegistryKey& root) {
  std::string temporary = path + ".tmp" + std::to_string(getpid());
  FILE* file = fopen(temporary.c_str(), "wb");
  if (!file) return false;
  fprintf(file, "%s\n", Header);
  WriteKey(file, root, "");
  bool ok = fflush(file) == 0 && !ferror(file);
  ok = fclose(file) == 0 && ok;
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

}  // namespace zolhost
