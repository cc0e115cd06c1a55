/*
 * Checks LinkedList, whose nodes carry their own prev and next links, by putting nodes from the
 * stack into lists and comparing links, ends and count. Order walks a list from front to back into
 * a vector of ids, so one comparison covers the whole sequence. ExpectUnlinked checks that a node
 * that has left a list keeps no link to it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "jxlinkedlist.h"

namespace jx {
namespace {

struct Node : LinkedObject {
    explicit Node(int id) : id(id) {}
    int id;
};

std::vector<int> Order(const LinkedList& list)
{
    std::vector<int> ids;
    // The cast to Node holds because the tests here insert nothing else.
    for (LinkedObject* node = list.GetFirst(); node != nullptr; node = node->GetNext())
        ids.push_back(static_cast<Node*>(node)->id);
    return ids;
}

void ExpectUnlinked(const Node& node)
{
    EXPECT_EQ(node.prev, nullptr);
    EXPECT_EQ(node.next, nullptr);
}

TEST(LinkedList, PushBackKeepsInsertionOrder)
{
    Node a(1), b(2), c(3);
    LinkedList list;
    list.PushBack(&a);
    list.PushBack(&b);
    list.PushBack(&c);
    EXPECT_EQ(list.GetFirst(), &a);
    EXPECT_EQ(list.GetLast(), &c);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(Order(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(a.prev, nullptr);
    EXPECT_EQ(c.next, nullptr);
}

TEST(LinkedList, RemoveRelinksNeighboursAndEmptiesOnLastNode)
{
    Node a(1), b(2), c(3);
    LinkedList list;
    list.PushBack(&a);
    list.PushBack(&b);
    list.PushBack(&c);
    list.Remove(&b);
    ExpectUnlinked(b);
    EXPECT_EQ(Order(list), (std::vector<int>{1, 3}));
    EXPECT_EQ(a.next, &c);
    EXPECT_EQ(c.prev, &a);
    list.Remove(&a);
    list.Remove(&c);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetFirst(), nullptr);
    EXPECT_EQ(list.GetLast(), nullptr);
}

TEST(LinkedList, PopBack)
{
    LinkedList list;
    // Popping an empty list gives null and leaves the count at 0 rather than -1.
    EXPECT_EQ(list.PopBack(), nullptr);
    EXPECT_EQ(list.GetCount(), 0);
    Node a(1);
    list.PushBack(&a);
    EXPECT_EQ(list.PopBack(), &a);
    ExpectUnlinked(a);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetFirst(), nullptr);
    EXPECT_EQ(list.GetLast(), nullptr);
}

TEST(LinkedList, InsertAtBothEnds)
{
    Node a(1), b(2), front(0), back(3), middle(9);
    LinkedList list;
    list.PushBack(&a);
    list.PushBack(&b);
    // The first two inserts lie outside the current ends, so they must move first and last; the
    // third only relinks a and b.
    list.InsertBefore(&a, &front);
    list.InsertAfter(&b, &back);
    list.InsertAfter(&a, &middle);
    EXPECT_EQ(list.GetFirst(), &front);
    EXPECT_EQ(list.GetLast(), &back);
    EXPECT_EQ(list.GetCount(), 5);
    EXPECT_EQ(Order(list), (std::vector<int>{0, 1, 9, 2, 3}));
    EXPECT_EQ(b.prev, &middle);
}

TEST(LinkedList, RemovedNodeCanJoinAnotherList)
{
    Node a(1), b(2);
    LinkedList first, second;
    first.PushBack(&a);
    first.PushBack(&b);
    // A node has one pair of links, so it must leave one list before joining another.
    first.Remove(&a);
    second.PushBack(&a);
    EXPECT_EQ(Order(second), (std::vector<int>{1}));
    second.Remove(&a);
    first.PushBack(&a);
    EXPECT_EQ(Order(first), (std::vector<int>{2, 1}));
    EXPECT_EQ(second.GetCount(), 0);
}

}  // namespace
}  // namespace jx
