// IPluginParameterSet: fifteen fixed or sized exchanges under code 0xC7, none
// returning an object. Methods run in slot order from 0, except the two data
// rows (methods 16 and 15); 13 and 14 are never sent.
#pragma once

#include "interface_proxy.h"

namespace zol {

// Turns each call on a parameter set into one driver request and returns the HRESULT that Send
// gives. The number given to Row picks the driver's method, and the chained calls add the
// parameters in the order they are written. Number and order are the contract with the driver, so
// neither can change on this side alone.
class PluginParameterSetProxy final : public WithAdvise<InterfaceProxy<IPluginParameterSet>> {
 public:
  PluginParameterSetProxy(const IID& iid, uint32_t handle) : WithAdvise(iid, handle) {}

  HRESULT STDMETHODCALLTYPE ExchangeFourWords(FourWordBlock* block) override {
    return Row<0>(this).InOut(block).Send();
  }
  // The caller chooses the size, so this row and ExchangeDataAt use Storage::Heap. If the module
  // has no private heap, such variable-size requests answer E_OUTOFMEMORY.
  HRESULT STDMETHODCALLTYPE ExchangeData(DataSelector selector, uint32_t size, void* data) override {
    return Row<16, Storage::Heap>(this).Selector(selector).Data(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeWordPairAt(uint32_t index, WordPair* pair) override {
    return Row<1>(this).Word(index).InOut(pair).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeDataAt(uint32_t index, DataSelector selector, uint32_t size, void* data) override {
    return Row<15, Storage::Heap>(this).Word(index).Selector(selector).Data(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeSixWordsAt(uint32_t index, SixWordBlock* block) override {
    return Row<2>(this).Word(index).InOut(block).Send();
  }
  // In rather than InOut: the 24-byte block is const and travels one way.
  HRESULT STDMETHODCALLTYPE SendSixWordsAt(uint32_t index, const SixWordBlock* block) override {
    return Row<3>(this).Word(index).In(block).Send();
  }
  // Methods 4, 8 and 9 share this shape, so only the number in Row separates them; a swapped
  // number would still compile and call another method.
  HRESULT STDMETHODCALLTYPE ExchangeValueAtA(uint32_t index, uint32_t* value) override {
    return Row<4>(this).Word(index).InOutWord(value).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeFourWordsAtA(uint32_t index, FourWordBlock* block) override {
    return Row<5>(this).Word(index).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeFourWordsAtB(uint32_t index, FourWordBlock* block) override {
    return Row<6>(this).Word(index).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeFourWordsAtC(uint32_t index, FourWordBlock* block) override {
    return Row<7>(this).Word(index).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeValueAtB(uint32_t index, uint32_t* value) override {
    return Row<8>(this).Word(index).InOutWord(value).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeValueAtC(uint32_t index, uint32_t* value) override {
    return Row<9>(this).Word(index).InOutWord(value).Send();
  }
  HRESULT STDMETHODCALLTYPE SendValueAt(uint32_t index, uint32_t value) override {
    return Row<10>(this).Word(index).Word(value).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeThirteenWordsAtA(uint32_t index, ThirteenWordBlock* block) override {
    return Row<11>(this).Word(index).InOut(block).Send();
  }
  // Index and value are both plain words, so exchanging them would compile unnoticed; the index
  // goes first, as in the other indexed rows.
  HRESULT STDMETHODCALLTYPE ExchangeThirteenWordsAtB(uint32_t index, uint32_t value,
                                                     ThirteenWordBlock* block) override {
    return Row<12>(this).Word(index).Word(value).InOut(block).Send();
  }
};

}  // namespace zol
