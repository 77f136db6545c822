/*
 * Holds the state shared by the fixed-size benchmarks and the table that gives each operation its
 * proxy, floor and bare call. SetUpFixed must run first: it opens the session and channel, then
 * has CheckLayouts send each operation through proxy and floor and compare the recorded requests.
 * Answer chooses the device's reply and has to be called for an operation before its calls are
 * measured. TearDownFixed undoes the setup.
 */
#include "fixed_calls.h"

#include <cstring>

#include "floor.h"

namespace zolbench {

Fixed fixed;

namespace {
uint32_t port_result;  // the bare GetPortA's result slot
}  // namespace

uint32_t signal_request[3] = {kPluginCode, 7, kPluginHandle};
// Three header words and four payload words, 28 bytes; the payload stays zero, since the device
// does not look at it under a fixed reply.
uint32_t four_request[7] = {kPluginCode, 12, kPluginHandle};
uint32_t block_request[621] = {kPluginCode, 1, kPluginHandle};
uint32_t port_request[5] = {kPluginCode, 10, kPluginHandle, 0, uint32_t(uintptr_t(&port_result))};
// Room for the largest reply, a status word and the block's 618 words.
uint32_t bare_reply[619];

namespace {

void Bare(const void* request, DWORD size, DWORD replySize) {
  DWORD returned = 0;
  DeviceIoControl(fixed.channel, kControlCode, const_cast<void*>(request), size, bare_reply, replySize, &returned,
                  nullptr);
}

void Fill() {
  for (uint32_t i = 0; i < 4; ++i) fixed.four.words[i] = 0x01010101u * i;
  for (uint32_t i = 0; i < 618; ++i) fixed.block.words[i] = i;
}

// GetPortA's result-slot word is an address of each caller's own.
constexpr uint32_t kAddressWordAt = 16;

// Ends the program through Die if proxy and floor differ in request bytes or offered reply size,
// as their ratio would then compare different work.
void CheckLayouts() {
  Device& d = fixed.session->device;
  for (const Form& f : kForms) {
    Answer(f);
    IPluginPort* port = nullptr;
    // Both calls take the same buffers by pointer, so they are refilled before each recording;
    // anything the first call wrote there would otherwise show up as a difference.
    Fill();
    d.Record(true);
    f.proxy(&port);
    // Recording stops before the port is released, so a request sent by the release cannot replace
    // the one to compare.
    d.Record(false);
    if (port) port->Release();
    std::vector<uint8_t> proxyBytes = d.last_request;
    const uint32_t proxyReply = d.last_reply_size;
    Fill();
    d.Record(true);
    f.floor();
    d.Record(false);
    std::vector<uint8_t> floorBytes = d.last_request;
    if (std::strcmp(f.name, "GetPortA") == 0 && proxyBytes.size() == floorBytes.size() &&
        proxyBytes.size() >= kAddressWordAt + 4) {
      // Proxy and floor pass different result addresses, so this word is blanked in both copies;
      // the rest must still match.
      std::memset(&proxyBytes[kAddressWordAt], 0, 4);
      std::memset(&floorBytes[kAddressWordAt], 0, 4);
    }
    if (proxyBytes != floorBytes || proxyReply != d.last_reply_size) {
      std::fprintf(stderr, "bench: %s: the proxy sends %zu bytes (reply %u), the floor %zu (reply %u)\n", f.name,
                   proxyBytes.size(), proxyReply, floorBytes.size(), d.last_reply_size);
      Die("the floor is not the proxy's request");
    }
  }
  d.ClearFixed();
}

}  // namespace

const Form kForms[4] = {
    {"SignalA", 4, 0, [](IPluginPort**) { fixed.plugin->SignalA(); },
     [] { FloorSignalA(fixed.channel, kPluginHandle); },
     [] { Bare(signal_request, sizeof signal_request, kSignalAReply); }},
    {"ExchangeFourWords", 16, 0, [](IPluginPort**) { fixed.plugin->ExchangeFourWords(&fixed.four); },
     [] { FloorExchangeFourWords(fixed.channel, kPluginHandle, &fixed.four); },
     [] { Bare(four_request, sizeof four_request, kFourWordsReply); }},
    {"ExchangePluginBlock", 2472, 0, [](IPluginPort**) { fixed.plugin->ExchangePluginBlock(&fixed.block); },
     [] { FloorExchangePluginBlock(fixed.channel, kPluginHandle, &fixed.block); },
     [] { Bare(block_request, sizeof block_request, kPluginBlockReply); }},
    {"GetPortA", 4, kPortHandle, [](IPluginPort** port) { fixed.plugin->GetPortA(0, port); },
     [] {
       uint32_t port;
       FloorGetPortA(fixed.channel, kPluginHandle, 0, &port);
     },
     [] { Bare(port_request, sizeof port_request, kGetPortReply); }},
};

// The reply is a zero status word, then first, then filler. A payload of 16 bytes gives five
// words: 0, first and three of 0x5A5A5A5A.
void Answer(uint32_t payload, uint32_t first) {
  std::vector<uint32_t> words(1 + payload / 4, 0x5A5A5A5A);
  words[0] = 0;
  if (words.size() > 1) words[1] = first;
  fixed.session->device.SetFixed(kPluginCode, std::move(words));
}

void SetUpFixed() {
  fixed.session = new Session;
  fixed.plugin = fixed.session->Plugin(kPluginHandle);
  // Fetched while the device still answers from its switch. Holding this reference keeps the port
  // proxy alive, so that measured GetPortA calls can be checked against it.
  if (FAILED(fixed.plugin->GetPortA(0, &fixed.port)) || !fixed.port) Die("no port proxy");
  fixed.channel = OpenChannel();
  CheckLayouts();
  // CheckLayouts has passed the buffers through calls, so the measured rows get fresh contents.
  Fill();
}

void TearDownFixed() {
  CloseHandle(fixed.channel);
  fixed.port->Release();
  fixed.plugin->Release();
  // The session goes last because it owns the device that answers whatever the releases send.
  delete fixed.session;
}

}  // namespace zolbench
