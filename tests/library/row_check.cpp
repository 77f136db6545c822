// The check every stub passes when it compiles: its fields against its row
// of the protocol table. Shown here on stubs that differ from their rows.
// Compiled, never run: the build fails when one of these checks does.
#include "interfaces/call.h"

namespace zoltest {
namespace {

using namespace zol;
using namespace zol::field;
using zol::rowcheck::StubMeetsRow;
using Sel = Value16<DataSelector, zolproto::FieldKind::kSelector>;

// IPlugin GetPortA (0xC5, 10): index, result slot.
static_assert(StubMeetsRow<0xC5, 10, Storage::Stack, Word, Result>());
static_assert(!StubMeetsRow<0xC5, 10, Storage::Stack, Word>(), "a field missing");
static_assert(!StubMeetsRow<0xC5, 10, Storage::Stack, Word, Word>(), "a result sent as a word");
static_assert(!StubMeetsRow<0xC5, 10, Storage::Stack, Result, Word>(), "fields out of order");
static_assert(!StubMeetsRow<0xC5, 10, Storage::Stack, Word, Result, Word>(), "a field too many");
// ExchangeFourWords (0xC5, 12): the record's size is the row's.
static_assert(StubMeetsRow<0xC5, 12, Storage::Stack, Record<FourWordBlock, true>>());
static_assert(!StubMeetsRow<0xC5, 12, Storage::Stack, Record<SixWordBlock, true>>(), "another record");
static_assert(!StubMeetsRow<0xC5, 12, Storage::Stack, Record<FourWordBlock, false>>(), "a copy-back missing");
// ExchangeData (0xC5, 2): its data comes back; a heap reply has no spare words.
static_assert(StubMeetsRow<0xC5, 2, Storage::Heap, Sel, Bytes<true>>());
static_assert(!StubMeetsRow<0xC5, 2, Storage::Heap, Sel, Bytes<false>>(), "the data not taken back");
// SignalA: an 8-byte reply the stub reads only the status of, unless on the heap.
static_assert(StubMeetsRow<0xC5, 7, Storage::Stack>());
static_assert(!StubMeetsRow<0xC5, 7, Storage::Heap>());
// Methods an interface never sends have no row.
static_assert(!StubMeetsRow<0xD8, 0, Storage::Stack, Object, Object>(), "IPlugin2 method 0");
static_assert(!StubMeetsRow<0xC5, 99, Storage::Stack>());

}  // namespace
}  // namespace zoltest
