/*
 * Replaces the global operator new and delete so that a test can count live blocks and make one
 * chosen allocation fail. The throwing and nothrow forms of new share one routine that counts,
 * injects the failure and picks the malloc or posix_memalign path; the forms of delete share one
 * release that undoes the count. The counters are plain globals that nothing here resets, so a
 * count carries over from one armed stretch to the next unless the test zeroes it.
 */
#pragma once

// Global allocation functions replaced by counting versions that can be told
// to fail the k-th allocation made while armed. Included by exactly one file
// of an executable (it defines the replacements).

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// ---- counting allocator --------------------------------------------------

long long g_live = 0;      // blocks currently allocated through operator new
long long g_seen = 0;      // allocations requested while armed
// With 3, armed requests 1 and 2 go through, 3 fails and 4 goes through again. 0 never matches,
// since g_seen is at least 1 when compared.
long long g_fail_at = 0;   // 1-based index of the armed allocation that fails; 0: none
bool g_armed = false;
bool g_fired = false;

void* allocate(std::size_t size, std::size_t align) {
    if (g_armed) {
        ++g_seen;
        if (g_seen == g_fail_at) {
            g_fired = true;
            return nullptr;
        }
    }
    // malloc(0) may return null, which would read as a failure and throw.
    if (size == 0) size = 1;
    void* p = nullptr;
    if (align <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, align, size) != 0) {
        p = nullptr;
    }
    // Failed requests, injected or real, leave the balance untouched.
    if (p != nullptr) ++g_live;
    return p;
}

void* allocate_or_throw(std::size_t size, std::size_t align) {
    void* p = allocate(size, align);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void release(void* p) {
    // Deleting null is legal and must not lower g_live.
    if (p == nullptr) return;
    --g_live;
    std::free(p);
}

}  // namespace

// Alignment 0 selects the malloc branch.
void* operator new(std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new[](std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
    return allocate_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocate_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
// The alignment can be dropped because free takes posix_memalign blocks too.
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

