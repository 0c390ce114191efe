// Buffers of UTF-16 units for texts of megabytes: a loaded file's, and the copies of its pieces.
#pragma once

#include <QtGlobal>

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace TextUnitsMemory {

constexpr size_t HugePage = size_t(2) << 20;
// From here on a block is mapped of its own, so that it goes back to the kernel when freed.
constexpr size_t MappedFrom = 4 * HugePage;

inline size_t mappedSize(size_t bytes) { return (bytes + HugePage - 1) / HugePage * HugePage; }

// nullptr when the block is too small to map, or the mapping failed. Not in huge pages: while the
// kernel compacts memory to find one, the fault that asked for it waits (a 100 MB page took
// 0.9 s to its first frame instead of 0.6).
inline void* map(size_t bytes) {
    if (bytes < MappedFrom) return nullptr;
    void* at = mmap(nullptr, mappedSize(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return at == MAP_FAILED ? nullptr : at;
}

// Fresh memory is faulted in a page at a time on its first write, which cost several times the
// write itself for a block of megabytes. Whoever is about to write [from, from + bytes) has
// its pages made in one call instead; where the kernel cannot (before Linux 5.14), they are
// faulted in as before. The pages around the range may be another block's: making them changes
// nothing in them.
constexpr size_t PopulatedFrom = size_t(64) << 10;
inline void populate(const void* from, size_t bytes) {
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    if (bytes < PopulatedFrom) return;
    constexpr uintptr_t Page = 4096;
    const uintptr_t start = reinterpret_cast<uintptr_t>(from) & ~(Page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(from) + bytes + Page - 1) & ~(Page - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

}  // namespace TextUnitsMemory

// Leaves the units it makes unwritten: a file's text is decoded into them, so filling them with
// zeros first only doubled the writes (a memset of 200 MB before a 100 MB page showed); the
// writers populate what they write (above). Blocks of megabytes are mapped; the rest come from
// the heap. A block's size says which it is.
template <class T>
struct UnwrittenAllocator {
    using value_type = T;
    UnwrittenAllocator() = default;
    template <class U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) {}
    T* allocate(size_t n) {
        if (void* at = TextUnitsMemory::map(n * sizeof(T))) return static_cast<T*>(at);
        if (n * sizeof(T) >= TextUnitsMemory::MappedFrom) throw std::bad_alloc();
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) {
        if (n * sizeof(T) >= TextUnitsMemory::MappedFrom)
            munmap(p, TextUnitsMemory::mappedSize(n * sizeof(T)));
        else
            ::operator delete(p);
    }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const UnwrittenAllocator<U>&) const {
        return true;
    }
};

using TextUnits = std::vector<char16_t, UnwrittenAllocator<char16_t>>;
