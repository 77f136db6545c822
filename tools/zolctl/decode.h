// Decodes driver requests and replies by name, field by field, with the
// protocol table; used by `zolctl trace` and by the demo's transcript.
#ifndef ZOLCTL_DECODE_H
#define ZOLCTL_DECODE_H

#include <stdint.h>

#include <string>

namespace zolctl {

// "IPlugin.GetPortA (0xC5/10)", or a description of why the request has no row.
std::string NameOf(const uint8_t* in, uint32_t inSize);

// One line per field: "  > name  value" for the request, "  < name  value" for
// the reply (only the `returned` bytes of `out` are read); with `offsets`, each
// field's byte offset too ("  > value @12  7").
std::string DescribeExchange(const uint8_t* in, uint32_t inSize, const uint8_t* out, uint32_t returned,
                             bool offsets = false);

// The request field that holds byte `at` of a request: its name and bytes,
// "value (bytes 12-15)"; the header's words too. Empty when the request has no
// row of the protocol table, or `at` lies past its fields.
struct FieldSpan {
  std::string name;
  uint32_t offset = 0, size = 0;
};
FieldSpan FieldAt(const uint8_t* in, uint32_t inSize, uint32_t at);

// A compact form for transcripts: the request's name, its arguments on one line
// ("on 0x50000001: index 0") and the reply on another ("S_OK, port 0x4F000104"),
// or why the driver refused it. Records and data show their size and first bytes.
struct Summary {
  std::string name;
  std::string request;
  std::string reply;
};
Summary Summarize(const uint8_t* in, uint32_t inSize, uint32_t outSize, const uint8_t* out, uint32_t returned, bool ok);

// "S_OK", "E_NOINTERFACE", ... or the hexadecimal value.
std::string StatusName(uint32_t status);

}  // namespace zolctl

#endif
