/*
 * Links and unlinks the caller's nodes by rewriting neighbour pointers, so each operation takes
 * constant time. A node must arrive with both links null, and Remove leaves it that way, so it can
 * be inserted again.
 */
#include "jxlinkedlist.h"

#include <cassert>

namespace jx {

void LinkedList::PushBack(LinkedObject* node)
{
    assert(node != nullptr && node->prev == nullptr && node->next == nullptr);
    node->prev = last;
    node->next = nullptr;
    if (last != nullptr)
        last->next = node;
    if (first == nullptr)
        first = node;
    last = node;
    count++;
}

void LinkedList::InsertAfter(LinkedObject* position, LinkedObject* node)
{
    assert(position != nullptr && node != nullptr && node->prev == nullptr && node->next == nullptr);
    // The old successor is reached through position->next, so this must run before that link is
    // redirected to node.
    if (position->next != nullptr)
        position->next->prev = node;
    else
        last = node;
    node->next = position->next;
    node->prev = position;
    position->next = node;
    count++;
}

void LinkedList::InsertBefore(LinkedObject* position, LinkedObject* node)
{
    assert(position != nullptr && node != nullptr && node->prev == nullptr && node->next == nullptr);
    if (position->prev != nullptr)
        position->prev->next = node;
    else
        first = node;
    node->prev = position->prev;
    node->next = position;
    position->prev = node;
    count++;
}

void LinkedList::Remove(LinkedObject* node)
{
    assert(node != nullptr && count > 0);
    // A linked node without neighbours is the sole element, so first must point to it.
    assert(node->prev != nullptr || node->next != nullptr || node == first);
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        first = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        last = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
    count--;
}

LinkedObject* LinkedList::PopBack()
{
    // Saved beforehand because Remove moves last back to the previous node; an empty list yields
    // null.
    LinkedObject* node = last;
    if (node != nullptr)
        Remove(node);
    return node;
}

}  // namespace jx
