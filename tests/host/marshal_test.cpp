/* Marshalling on the host: what travels through a stream is the object's own
   pointer, with one reference held by the data until it is read or released. */
#include <gtest/gtest.h>

#include "zolhost/zolhost.h"

namespace {

/* Counts its references; answers IMarshal only when aggregated with a marshaler. */
class Counted final : public IUnknown {
 public:
  IUnknown* marshaler = nullptr;
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    if (marshaler && IsEqualGUID(riid, IID_IMarshal)) return marshaler->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }
};

void Rewind(IStream* stream) {
  LARGE_INTEGER start;
  start.QuadPart = 0;
  ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
}

TEST(Marshal, ThroughTheFreeThreadedMarshalerOrWithoutOneTheObjectTravelsAsItself) {
  for (bool aggregated : {true, false}) {
    Counted object;
    if (aggregated) {
      ASSERT_EQ(CoCreateFreeThreadedMarshaler(&object, &object.marshaler), S_OK);
    }
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IUnknown, &object, &stream), S_OK);
    EXPECT_EQ(object.refs, 2);  // held by the stream's data
    void* out = nullptr;
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, &object);
    EXPECT_EQ(object.refs, 2);  // the data's reference is now the receiver's
    object.Release();
    if (object.marshaler) object.marshaler->Release();
  }
}

TEST(Marshal, TableDataStaysUntilReleasedAndWeakDataHoldsNothing) {
  Counted object;
  ASSERT_EQ(CoCreateFreeThreadedMarshaler(&object, &object.marshaler), S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(CoMarshalInterface(stream, IID_IUnknown, &object, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLESTRONG), S_OK);
  for (int reads = 0; reads < 2; ++reads) {
    Rewind(stream);
    void* out = nullptr;
    ASSERT_EQ(CoUnmarshalInterface(stream, IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, &object);
    object.Release();
  }
  EXPECT_EQ(object.refs, 2);
  Rewind(stream);
  EXPECT_EQ(CoReleaseMarshalData(stream), S_OK);
  EXPECT_EQ(object.refs, 1);

  ASSERT_EQ(stream->SetSize(ULARGE_INTEGER{}), S_OK);
  Rewind(stream);
  ASSERT_EQ(CoMarshalInterface(stream, IID_IUnknown, &object, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLEWEAK), S_OK);
  EXPECT_EQ(object.refs, 1);
  stream->Release();
  object.marshaler->Release();
}

TEST(Marshal, AStreamCutShortOrOfAnotherMarshalerIsRefused) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoUnmarshalInterface(stream, IID_IUnknown, &out), STG_E_READFAULT);  // empty
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(stream->Write(&IID_IMarshal, sizeof(GUID), nullptr), S_OK);  // no marshaler's class
  Rewind(stream);
  EXPECT_EQ(CoUnmarshalInterface(stream, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  ASSERT_EQ(stream->SetSize(ULARGE_INTEGER{}), S_OK);
  Rewind(stream);
  ASSERT_EQ(stream->Write(&CLSID_InProcFreeMarshaler, sizeof(CLSID), nullptr), S_OK);  // its class, no data
  Rewind(stream);
  EXPECT_EQ(CoUnmarshalInterface(stream, IID_IUnknown, &out), STG_E_READFAULT);
  stream->Release();

  ZolHostFailMarshaler(1);
  IUnknown* marshaler = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(CoCreateFreeThreadedMarshaler(nullptr, &marshaler), E_OUTOFMEMORY);
  EXPECT_EQ(marshaler, nullptr);
}

}  // namespace
