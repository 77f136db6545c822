/*
 * Allocates, links and frees the list's nodes; the items they point to are never freed here.
 */
#include "object_list.h"

#include <new>

namespace zol {

// Frees nothing, so a list that still has nodes needs Teardown first.
void ObjectList::Initialize() {
  cursor_ = head_ = tail_ = nullptr;
  count_ = 0;
}

ObjectList::Node* ObjectList::Append(void* item) {
  Node* node = new (std::nothrow) Node{nullptr, nullptr, nullptr};
  if (!node) return nullptr;
  node->item = item;
  if (!head_) {
    head_ = node;
  } else {
    Node* last = tail_ ? tail_ : head_;
    while (last->next) last = last->next;
    last->next = node;
    node->prev = last;
  }
  ++count_;
  tail_ = node;
  return node;
}

void* ObjectList::RemoveCurrent() {
  Node* node = cursor_;
  if (!node) return nullptr;
  void* item = node->item;
  Node* next = node->next;

  if (!next) {
    if (node->prev) node->prev->next = nullptr;
    tail_ = node->prev;
  } else {
    next->prev = node->prev;
  }
  if (!node->prev) {
    head_ = next;
    if (next) next->prev = nullptr;
  } else {
    node->prev->next = next;
  }

  delete node;
  --count_;
  // Removing B from A, B, C leaves the cursor on C; removing the tail leaves it null.
  cursor_ = next;
  if (count_ == 0) Initialize();
  return item;
}

// Head, tail, cursor and count keep their old values, so Initialize must run before any reuse.
void ObjectList::Teardown() {
  for (Node* node = head_; node;) {
    Node* next = node->next;
    delete node;
    node = next;
  }
}

}  // namespace zol
