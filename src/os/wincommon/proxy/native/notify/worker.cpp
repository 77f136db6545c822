// The worker's loop: one long wait in the driver at a time on a channel of
// its own, then each entry of a reply meant for this manager to the callback
// of the slot it names. Replies are outside input: the data is read only
// within what the driver delivered and the reply's own size allows.
#include <cstring>

#include "../channel/channel.h"
#include "../channel/request.h"
#include "callback_manager.h"
#include "callback_manager_proxy.h"
#include "global_block.h"

namespace zol {

namespace {

using namespace zolproto;

constexpr uint32_t kOffer = 0x18000;  // data bytes the worker can take, offered with every wait

struct WaitReply {
  HRESULT status;
  uint32_t entries;
  uint32_t size;
  bool usable;  // size fits the buffer and holds a trailer, and all of it arrived
};

// Code 7 method 3, in buffers the worker keeps for its life: the offered
// bytes are zeros written once, and only the words before them change from
// one wait to the next.
class Waiter {
 public:
  Waiter() : buffers_(kWaitOfferAt + 4 + kOffer, kWaitPayloadAt + kOffer) {}
  bool ok() const { return buffers_.ok(); }

  WaitReply Wait(HANDLE channel, uint32_t handle, uint32_t entries, uint8_t* buffer) {
    WaitReply out{E_FAIL, 0, 0, false};
    Sent sent;
    const HRESULT hr = RequestTo<kCodeCallback, kMethodWait>(channel, handle, buffers_)
                           .Word(entries)
                           .Answer(&out.entries)
                           .Answer(&out.size)
                           .Offered<kOffer>()
                           .Send(&sent);
    // The driver's own status, whether or not the words after it arrived.
    out.status = sent.transacted ? sent.status : hr;
    const Reply r(buffers_.reply(), sent.delivered);
    out.usable = out.size >= kTrailerSize && out.size <= kOffer && r.Has(kWaitPayloadAt, out.size);
    if (out.usable) r.CopyTo(kWaitPayloadAt, buffer, out.size);
    return out;
  }

 private:
  KeptBuffers buffers_;
};

// The trailer, the payload's last bytes: this process's tag, then the mark.
bool MeantForThisManager(const uint8_t* data, uint32_t size) {
  const uint8_t* trailer = data + size - kTrailerSize;
  const uint16_t tag = static_cast<uint16_t>(LoadWord(trailer + kTrailerTagAt) & kTrailerTagMask);
  return LoadWord(trailer + kTrailerMarkAt) == kTrailerMagic && tag == CallbackManagerTag();
}

// Entries follow one another: L, cookie, L + 4 bytes of data. The walk ends
// before any entry that would reach into the trailer, so every data pointer
// has at least 8 bytes of the buffer behind it (the trailer follows), even
// for L = 0.
void Dispatch(SlotTable& slots, uint8_t* data, uint32_t size, uint32_t entries) {
  const DWORD self = CurrentThreadId();
  const uint32_t end = size - kTrailerSize;
  uint32_t at = 0;
  for (uint32_t n = 0; n < entries; ++n) {
    if (end - at < kWaitEntryFixed) break;
    const uint32_t length = LoadWord(data + at + kWaitEntryLengthAt);
    if (length > end - at - kWaitEntryFixed) break;
    CallbackSlot slot;
    if (slots.BeginNotify(LoadWord(data + at + kWaitEntryCookieAt), self, &slot)) {
      slot.callback(ReasonNotify, &slot, data + at + kWaitEntryDataAt);
      slots.EndNotify();
    }
    at += length + kWaitEntryFixed;
  }
}

}  // namespace

// The manager's own worker thread runs the loop; called on any other thread
// (or again from a callback) the slot answers E_FAIL and does nothing.
HRESULT CallbackManagerProxy::RunWorker() {
  if (!worker_->Enter()) return E_FAIL;
  auto* buffer = static_cast<uint8_t*>(GlobalZeroed(kOffer));
  HANDLE channel = INVALID_HANDLE_VALUE;
  if (!buffer || !OpenDriverChannel(&channel)) {
    worker_->GoesOn(worker_->PassBegins(), true);
    GlobalRelease(buffer);
    return buffer ? E_FAIL : E_OUTOFMEMORY;
  }
  Waiter waiter;
  const uint32_t handle = s_.handle;
  // A reply that is set aside passes its entry count on to the next wait;
  // a dispatched one resets it.
  uint32_t entries = 0;
  for (;;) {
    const uint32_t pass = worker_->PassBegins();
    slots_.WaitBegins();
    // Without its buffers the wait fails as the driver's refusal would.
    WaitReply reply =
        waiter.ok() ? waiter.Wait(channel, handle, entries, buffer) : WaitReply{E_OUTOFMEMORY, 0, 0, false};
    if (FAILED(reply.status)) {  // normally the stop's doing
      slots_.WaitEnds();
      if (worker_->GoesOn(pass, true)) continue;
      break;
    }
    entries = reply.entries;
    // Set aside, the reply's cookies stay held back until a later reply ends.
    if (reply.usable && MeantForThisManager(buffer, reply.size)) {
      // Delivered before any stop reached the driver: dispatched in full.
      Dispatch(slots_, buffer, reply.size, reply.entries);
      entries = 0;
      slots_.WaitEnds();
    }
    if (!worker_->GoesOn(pass, false)) break;
  }
  GlobalRelease(buffer);
  CloseDriverChannel(channel);
  return S_OK;
}

}  // namespace zol
