/*
 * Marshalling on the host: a stream in memory, the free-threaded marshaler
 * and the Co* calls that write and read an interface through a stream.
 *
 * The host has one apartment, so what travels is always the object's own
 * pointer; the calls still go through the object's IMarshal, as on Windows,
 * so that an object answers them the way it would there. A marshalled
 * pointer in the stream holds one reference until it is unmarshalled or its
 * data released (MSHLFLAGS_TABLEWEAK holds none).
 *
 * Stream layout: the unmarshaller's class, then the free-threaded
 * marshaler's data: the flags and the pointer.
 */
#include <atomic>
#include <new>
#include <vector>

#include "internal.h"

// Passes COM interface pointers between callers as raw bytes in a stream. CoMarshalInterface asks
// the object for IMarshal and, when there is none, writes the same format itself through the
// static FreeThreadedMarshaler::Marshal. The reading calls check the class id first and then hand
// the stream to Unmarshal or ReleaseData, so the stream must stand at the class id when they
// start. The flags written beside the pointer decide who gives back the reference the data holds.
// The inter-thread pair wraps these steps around a fresh MemoryStream, which the first call
// rewinds and the second releases.
const IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IAgileObject = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
const CLSID CLSID_InProcFreeMarshaler = {0x0000033A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace zolhost {

namespace {

std::atomic<uint32_t> marshalerFailCountdown{0};

// Counts down by one per call and reports failure for the call that takes the counter from 1 to 0.
// Set to 3, two calls pass, the third fails, and later ones pass because 0 means off. A failed
// exchange reloads n, so n ends as the value this call replaced and just one thread can see the 1.
bool InjectedMarshalerFailure() {
  uint32_t n = marshalerFailCountdown.load();
  while (n != 0 && !marshalerFailCountdown.compare_exchange_weak(n, n - 1)) {
  }
  return n == 1;
}

// A growable byte vector with a single position shared by reading and writing. Only the reference
// count is atomic; bytes_ and at_ have no lock, so callers must not use one stream from two
// threads at once.
class MemoryStream final : public IStream {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ISequentialStream) || IsEqualGUID(riid, IID_IStream)) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = --refs_;
    // The new count is kept in a local because the members are gone after the delete.
    if (n == 0) delete this;
    return ULONG(n);
  }

  HRESULT STDMETHODCALLTYPE Read(void* data, ULONG size, ULONG* read) override {
    // Seek and SetSize can leave the position past the end; the test keeps the unsigned
    // subtraction from wrapping and makes such a read return 0 bytes.
    size_t n = at_ < bytes_.size() ? bytes_.size() - at_ : 0;
    if (n > size) n = size;
    if (n) memcpy(data, bytes_.data() + at_, n);
    at_ += n;
    if (read) *read = ULONG(n);
    // A short read still succeeds, as S_FALSE: with 10 bytes stored and the position at 8, asking
    // for 4 copies 2. Callers that need all the bytes must compare the count.
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override {
    return Guarded<HRESULT>(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (written) *written = 0;
      // Grows only when the write runs past the end; otherwise old bytes are overwritten in place.
      // If the position was beyond the end, resize fills the gap with zeros. A throw here comes
      // before at_ moves, so contents and position stay as they were.
      if (at_ + size > bytes_.size()) bytes_.resize(at_ + size);
      if (size) memcpy(bytes_.data() + at_, data, size);
      at_ += size;
      if (written) *written = size;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? int64_t(at_) : int64_t(bytes_.size());
    // An unknown origin was given the end as its base above, but it is refused here before the
    // base is used.
    if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    int64_t to = base + move.QuadPart;
    // Positions run from 0 to 0x7FFFFFFF and may lie beyond the stored bytes; seeking there does
    // not grow the stream. A refused move leaves the position unchanged.
    if (to < 0 || to > int64_t(0x7FFFFFFF)) return STG_E_INVALIDFUNCTION;
    at_ = size_t(to);
    if (position) position->QuadPart = uint64_t(to);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    return Guarded<HRESULT>(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (size.QuadPart > 0x7FFFFFFF) return E_OUTOFMEMORY;
      // Cuts or zero-extends the bytes but leaves the position alone, so after a cut it may lie
      // past the end.
      bytes_.resize(size_t(size.QuadPart));
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (!stat) return E_POINTER;
    // Fields other than type and size are reported as zero.
    memset(stat, 0, sizeof *stat);
    stat->type = 2; /* STGTY_STREAM */
    stat->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  // Private, so that an owner outside the class can end the object only through Release.
  virtual ~MemoryStream() = default;
  // Starts at 1: the creator owns the first reference without calling AddRef.
  std::atomic<LONG> refs_{1};
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

/* What the free-threaded marshaler writes after its class. */
struct MarshalData {
  // Travels with the pointer because the reader has no other way to tell whether the data owns a
  // reference.
  DWORD flags;
  IUnknown* object;
};

bool ReadWhole(IStream* stream, void* data, ULONG size) {
  ULONG read = 0;
  // Read reports a short count as S_FALSE, which SUCCEEDED accepts, so the count has to be checked
  // too.
  return SUCCEEDED(stream->Read(data, size, &read)) && read == size;
}

/* Aggregatable: the inner IUnknown counts the marshaler itself; its IMarshal
   delegates its IUnknown to the outer object (itself when there is none). */
class FreeThreadedMarshaler final : public IMarshal {
 public:
  // The outer object is stored without AddRef: it normally holds the inner IUnknown, and a
  // reference back would keep both alive forever. With no outer, outer_ points at inner_, so the
  // delegating methods below end in Inner's own.
  explicit FreeThreadedMarshaler(IUnknown* outer) : outer_(outer ? outer : &inner_) { inner_.owner = this; }
  // Hands over the reference that Inner starts with; it does not add one.
  IUnknown* inner() { return &inner_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return outer_->QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

  HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID, void*, DWORD context, void*, DWORD, CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    // The data is a bare address, meaningful only inside this process, so other contexts are
    // refused.
    if (context != MSHCTX_INPROC && context != MSHCTX_CROSSCTX) return E_NOTIMPL;
    *clsid = CLSID_InProcFreeMarshaler;
    return S_OK;
  }
  // Counts the marshaler's own data only; the class id that CoMarshalInterface writes ahead of it
  // is not included.
  HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID, void*, DWORD context, void*, DWORD, DWORD* size) override {
    if (!size) return E_POINTER;
    if (context != MSHCTX_INPROC && context != MSHCTX_CROSSCTX) return E_NOTIMPL;
    *size = sizeof(MarshalData);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MarshalInterface(IStream* stream, REFIID riid, void* pv, DWORD context, void*,
                                             DWORD flags) override {
    return Marshal(stream, riid, static_cast<IUnknown*>(pv), context, flags);
  }
  HRESULT STDMETHODCALLTYPE UnmarshalInterface(IStream* stream, REFIID riid, void** ppv) override {
    return Unmarshal(stream, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE ReleaseMarshalData(IStream* stream) override { return ReleaseData(stream); }
  HRESULT STDMETHODCALLTYPE DisconnectObject(DWORD) override { return S_OK; }

  /* The object's pointer for riid, with the reference the data holds. */
  static HRESULT Marshal(IStream* stream, REFIID riid, IUnknown* object, DWORD context, DWORD flags) {
    if (!stream || !object) return E_INVALIDARG;
    if (context != MSHCTX_INPROC && context != MSHCTX_CROSSCTX) return E_NOTIMPL;
    void* typed = nullptr;
    // This query both finds the pointer for riid and takes the reference that the stream data will
    // own.
    HRESULT hr = object->QueryInterface(riid, &typed);
    if (FAILED(hr)) return hr;
    MarshalData data{flags, static_cast<IUnknown*>(typed)};
    // Weak data owns nothing, so the reference goes back at once and someone else must keep the
    // object alive until it is unmarshalled. The failure path below skips weak data for that
    // reason, as a second Release would drop a reference that is not ours.
    if (flags & MSHLFLAGS_TABLEWEAK) data.object->Release();
    hr = stream->Write(&data, sizeof data, nullptr);
    if (FAILED(hr) && !(flags & MSHLFLAGS_TABLEWEAK)) data.object->Release();
    return hr;
  }
  static HRESULT Unmarshal(IStream* stream, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    MarshalData data;
    if (!stream || !ReadWhole(stream, &data, sizeof data) || !data.object) return STG_E_READFAULT;
    // The caller's reference is taken before the data's is dropped, so the object cannot die in
    // between. Normal data loses its reference even if this query fails, so it must not be
    // unmarshalled again.
    HRESULT hr = data.object->QueryInterface(riid, ppv);
    /* Normal data is used up here; table data stays valid until released. */
    if (!(data.flags & (MSHLFLAGS_TABLEWEAK | MSHLFLAGS_TABLESTRONG))) data.object->Release();
    return hr;
  }
  static HRESULT ReleaseData(IStream* stream) {
    MarshalData data;
    if (!stream || !ReadWhole(stream, &data, sizeof data) || !data.object) return STG_E_READFAULT;
    // Normal and strong table data both own one reference; for weak data there is nothing to give
    // back.
    if (!(data.flags & MSHLFLAGS_TABLEWEAK)) data.object->Release();
    return S_OK;
  }

 private:
  // Holds the marshaler's own lifetime count, apart from the outer object's. Its QueryInterface
  // must not delegate, or an outer object that forwards IMarshal requests here would get them
  // straight back.
  struct Inner final : public IUnknown {
    FreeThreadedMarshaler* owner = nullptr;
    std::atomic<LONG> refs{1};
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (IsEqualGUID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      if (IsEqualGUID(riid, IID_IMarshal)) {
        *ppv = static_cast<IMarshal*>(owner);
        // Goes through the marshaler's AddRef to the outer object, so a holder of IMarshal keeps
        // the whole aggregate alive and releases it the same way.
        owner->AddRef();
        return S_OK;
      }
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override {
      LONG n = --refs;
      // Deletes the marshaler that contains this Inner, so only the local n may be used
      // afterwards.
      if (n == 0) delete owner;
      return ULONG(n);
    }
  };

  Inner inner_;
  IUnknown* outer_;
};

}  // namespace

}  // namespace zolhost

using namespace zolhost;

// Makes the nth coming CoCreateFreeThreadedMarshaler call fail; 0 switches this off.
void ZolHostFailMarshaler(uint32_t nth) { marshalerFailCountdown.store(nth); }

HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL block, BOOL, LPSTREAM* stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  // Only a stream with its own storage is supported, so the delete-on-release argument has nothing
  // to act on.
  if (block) return E_NOTIMPL;
  *stream = new (std::nothrow) MemoryStream;
  return *stream ? S_OK : E_OUTOFMEMORY;
}

HRESULT WINAPI CoCreateFreeThreadedMarshaler(LPUNKNOWN outer, LPUNKNOWN* marshaler) {
  if (!marshaler) return E_INVALIDARG;
  *marshaler = nullptr;
  // Comes after the output is cleared, so an injected failure looks to the caller just like a real
  // lack of memory.
  if (InjectedMarshalerFailure()) return E_OUTOFMEMORY;
  auto* ftm = new (std::nothrow) FreeThreadedMarshaler(outer);
  if (!ftm) return E_OUTOFMEMORY;
  *marshaler = ftm->inner();
  return S_OK;
}

HRESULT WINAPI CoMarshalInterface(LPSTREAM stream, REFIID riid, LPUNKNOWN object, DWORD context, LPVOID reserved,
                                  DWORD flags) {
  if (!stream || !object) return E_INVALIDARG;
  IMarshal* marshal = nullptr;
  if (FAILED(object->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal))) || !marshal) {
    /* No marshaler of its own: its plain pointer, the host having one apartment. */
    HRESULT hr = stream->Write(&CLSID_InProcFreeMarshaler, sizeof(CLSID), nullptr);
    return FAILED(hr) ? hr : FreeThreadedMarshaler::Marshal(stream, riid, object, context, flags);
  }
  CLSID clsid;
  // The object names its own unmarshaller. Another class can be written, but ReadMarshalerClass
  // will later refuse it with REGDB_E_CLASSNOTREG.
  HRESULT hr = marshal->GetUnmarshalClass(riid, object, context, reserved, flags, &clsid);
  if (SUCCEEDED(hr)) hr = stream->Write(&clsid, sizeof clsid, nullptr);
  if (SUCCEEDED(hr)) hr = marshal->MarshalInterface(stream, riid, object, context, reserved, flags);
  marshal->Release();
  return hr;
}

/* Only the free-threaded marshaler's data can be read back: it is the one
   unmarshaller the host knows. */
static HRESULT ReadMarshalerClass(LPSTREAM stream) {
  CLSID clsid;
  // Moves the stream past the class id, leaving it at the MarshalData that the next step reads.
  if (!stream || !ReadWhole(stream, &clsid, sizeof clsid)) return STG_E_READFAULT;
  return IsEqualGUID(clsid, CLSID_InProcFreeMarshaler) ? S_OK : REGDB_E_CLASSNOTREG;
}

HRESULT WINAPI CoUnmarshalInterface(LPSTREAM stream, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  HRESULT hr = ReadMarshalerClass(stream);
  return FAILED(hr) ? hr : FreeThreadedMarshaler::Unmarshal(stream, riid, ppv);
}

HRESULT WINAPI CoReleaseMarshalData(LPSTREAM stream) {
  HRESULT hr = ReadMarshalerClass(stream);
  return FAILED(hr) ? hr : FreeThreadedMarshaler::ReleaseData(stream);
}

HRESULT WINAPI CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN object, LPSTREAM* stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  IStream* s = nullptr;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
  if (FAILED(hr)) return hr;
  hr = CoMarshalInterface(s, riid, object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
  if (FAILED(hr)) {
    s->Release();
    return hr;
  }
  LARGE_INTEGER start;
  start.QuadPart = 0;
  // Writing left the position behind the data, where the receiver would read 0 bytes and get
  // STG_E_READFAULT.
  s->Seek(start, STREAM_SEEK_SET, nullptr);
  *stream = s;
  return S_OK;
}

HRESULT WINAPI CoGetInterfaceAndReleaseStream(LPSTREAM stream, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!stream) return E_INVALIDARG;
  HRESULT hr = CoUnmarshalInterface(stream, riid, ppv);
  // The stream is given up whether or not unmarshalling worked, so the caller must not touch it
  // again.
  stream->Release();
  return hr;
}
