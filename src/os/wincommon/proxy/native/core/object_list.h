// The library's one container: a doubly linked list of untyped items with a
// single built-in cursor that every user of the list shares.
//
// Searches run MoveFirst / Current / MoveNext from the head, so the first
// match in insertion order wins. RemoveCurrent leaves the cursor on the
// following node, so a loop that removes while walking goes on without
// MoveNext. Code that calls out while walking must re-read Current afterwards:
// the callee may have moved the shared cursor.
#pragma once

#include <cstdint>

namespace zol {

class ObjectList {
 public:
  struct Node {
    void* item;
    Node* next;
    Node* prev;
  };

  void Initialize();
  Node* Append(void* item);  // null when the node cannot be allocated
  void MoveFirst() { cursor_ = head_; }
  void MoveNext() {
    if (cursor_) cursor_ = cursor_->next;
  }
  bool AtEnd() const { return cursor_ == nullptr; }
  void* Current() const { return cursor_ ? cursor_->item : nullptr; }
  void* RemoveCurrent();
  void Teardown();

  // Puts the cursor on a node of this list, as a search that stopped there
  // would (lets an indexed lookup remove without walking).
  void MoveTo(Node* node) { cursor_ = node; }

  Node* head() const { return head_; }
  Node* tail() const { return tail_; }
  Node* cursor() const { return cursor_; }
  int32_t count() const { return count_; }

 private:
  Node* cursor_ = nullptr;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  int32_t count_ = 0;
};

}  // namespace zol
