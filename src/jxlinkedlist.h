#ifndef JX_LINKEDLIST_H
#define JX_LINKEDLIST_H

namespace jx {

// A node of an intrusive list; listed classes derive from it.
struct LinkedObject {
    LinkedObject* prev = nullptr;  // null at the front or when unlinked
    LinkedObject* next = nullptr;  // null at the end or when unlinked

    LinkedObject* GetNext() const { return next; }
};

// Intrusive doubly linked list: never allocates, never owns its nodes.
class LinkedList {
public:
    void PushBack(LinkedObject* node);
    void InsertAfter(LinkedObject* position, LinkedObject* node);
    void InsertBefore(LinkedObject* position, LinkedObject* node);
    void Remove(LinkedObject* node);
    LinkedObject* PopBack();

    LinkedObject* GetFirst() const { return first; }
    LinkedObject* GetLast() const { return last; }
    int GetCount() const { return count; }

private:
    int count = 0;                  // number of linked nodes
    LinkedObject* first = nullptr;  // oldest node
    LinkedObject* last = nullptr;   // newest node
};

}  // namespace jx

#endif
