#include "heap.h"

namespace zol {

namespace {
HANDLE private_heap = nullptr;
}  // namespace

HANDLE PrivateHeap() { return private_heap; }
void SetPrivateHeap(HANDLE heap) { private_heap = heap; }

}  // namespace zol
