// The list with one shared cursor.
#include <gtest/gtest.h>

#include <vector>

#include "core/object_list.h"

namespace {

using zol::ObjectList;

// Exercises a doubly linked list of object pointers that carries its own cursor: appending,
// walking, removing under the cursor, and operations past the end. The items are just the
// addresses of these three integers. The cursor is shared state, so a test that cares where it
// stands must look before it calls Walk.
int a = 1, b = 2, c = 3;

std::vector<void*> Walk(ObjectList& list) {
  std::vector<void*> items;
  // Restarts from the head and leaves the cursor at the end, whatever position it had before.
  for (list.MoveFirst(); !list.AtEnd(); list.MoveNext()) items.push_back(list.Current());
  return items;
}

// Checks head/tail/count and the links both ways.
void ExpectConsistent(const ObjectList& list) {
  int n = 0;
  const ObjectList::Node* prev = nullptr;
  // prev trails p by one node, so after the loop it is the last node reached, or null for an empty
  // list, and must equal the tail.
  for (const ObjectList::Node* p = list.head(); p; prev = p, p = p->next, ++n) EXPECT_EQ(p->prev, prev);
  EXPECT_EQ(list.tail(), prev);
  EXPECT_EQ(list.count(), n);
}

TEST(ObjectListTest, AppendKeepsOrderAndLeavesTheCursor) {
  ObjectList list;
  list.Initialize();
  ObjectList::Node* first = list.Append(&a);
  EXPECT_EQ(list.head(), first);
  EXPECT_EQ(list.tail(), first);
  EXPECT_EQ(list.count(), 1);
  EXPECT_TRUE(list.AtEnd());  // not moved by Append
  list.Append(&b);
  EXPECT_EQ(Walk(list), (std::vector<void*>{&a, &b}));
  ExpectConsistent(list);
  list.Teardown();
}

// Removing at each position of A, B, C: what is left, where the cursor stands.
TEST(ObjectListTest, RemoveCurrentRelinksAndMovesTheCursorToTheSuccessor) {
  struct Case {
    int position;  // 0, 1, 2 in A B C
    std::vector<void*> left;
    void* cursorAfter;  // item under the cursor, null at end
  } cases[] = {
      {0, {&b, &c}, &b},
      {1, {&a, &c}, &c},
      {2, {&a, &b}, nullptr},
  };
  for (const Case& k : cases) {
    ObjectList list;
    list.Initialize();
    list.Append(&a), list.Append(&b), list.Append(&c);
    list.MoveFirst();
    for (int i = 0; i < k.position; ++i) list.MoveNext();
    void* removed = list.RemoveCurrent();
    EXPECT_EQ(removed, (std::vector<void*>{&a, &b, &c})[k.position]);
    // Has to come before Walk below, which moves the cursor.
    EXPECT_EQ(list.Current(), k.cursorAfter) << "position " << k.position;
    ExpectConsistent(list);
    EXPECT_EQ(Walk(list), k.left) << "position " << k.position;
    list.Teardown();
  }
}

TEST(ObjectListTest, RemovingTheLastNodeResetsEverything) {
  ObjectList list;
  list.Initialize();
  list.Append(&a);
  list.MoveFirst();
  EXPECT_EQ(list.RemoveCurrent(), &a);
  EXPECT_EQ(list.head(), nullptr);
  EXPECT_EQ(list.tail(), nullptr);
  EXPECT_EQ(list.cursor(), nullptr);
  EXPECT_EQ(list.count(), 0);
}

TEST(ObjectListTest, OperationsAtEndChangeNothing) {
  ObjectList list;
  list.Initialize();
  list.Append(&a);
  EXPECT_TRUE(list.AtEnd());
  EXPECT_EQ(list.Current(), nullptr);
  // The cursor is null although the list holds a node; neither call may wrap round to the head.
  list.MoveNext();
  EXPECT_EQ(list.RemoveCurrent(), nullptr);
  EXPECT_EQ(list.count(), 1);
  list.Teardown();
}

TEST(ObjectListTest, RemovingWhileWalkingNeedsNoMoveNext) {
  ObjectList list;
  list.Initialize();
  list.Append(&a), list.Append(&b), list.Append(&c);
  // Removal already steps to the successor. With a MoveNext added, removing A would put the cursor
  // on B and then skip to C, leaving B behind.
  list.MoveFirst();
  while (!list.AtEnd()) list.RemoveCurrent();
  EXPECT_EQ(list.count(), 0);
}

}  // namespace
