#pragma once

#include <cstddef>
#include <vector>

namespace Corvane::Effects {

// Memory for the nodes and Strings a module's factories make. A parse makes one small object
// per token or so; taking them from a few large blocks makes each one a pointer bump, and
// destroying the module hands back a few blocks instead of every object to the general heap.
//
// An object is still destroyed one by one with delete, wherever it ends up: its memory is only
// given back with its block, and the blocks go once the module has released the arena and the
// last of its objects is gone, so a node that outlives its module stays valid.
class NodeArena
{
public:
    NodeArena() = default;
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    // The owner is done with the arena: it goes now, or with its last object.
    void Release();

    // Every object, from an arena or not, is preceded by a header naming its arena.
    static void* Allocate(size_t size, NodeArena* arena);
    static void Deallocate(void* object, size_t size);

private:
    ~NodeArena();
    void* _Take(size_t size);
    void _Drop();

    struct Block
    {
        char* memory;
        size_t size;
    };
    std::vector<Block> _blocks;
    char* _next = nullptr;
    char* _end = nullptr;
    size_t _live = 0;
    bool _released = false;
};

// Base of the classes whose objects a module's factories place in its arena; any other `new`
// of them takes the general heap, and `delete` finds where each came from.
class ArenaAllocated
{
public:
    static void* operator new(size_t size) { return NodeArena::Allocate(size, nullptr); }
    static void* operator new(size_t size, NodeArena& arena) { return NodeArena::Allocate(size, &arena); }
    static void operator delete(void* object, size_t size) { NodeArena::Deallocate(object, size); }
    // Used only when a constructor throws after the arena's new.
    static void operator delete(void* object, NodeArena&) { NodeArena::Deallocate(object, 0); }
};

}
