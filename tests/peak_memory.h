#pragma once

// Global allocation functions replaced by versions that track the bytes live
// on the heap and their peak: each block carries its size in a header in
// front of it. A program measures a call's peak by setting g_peak_bytes to
// g_live_bytes before the call and reading both after it. Included by exactly
// one file of an executable (it defines the replacements).

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

long long g_live_bytes = 0;
long long g_peak_bytes = 0;

constexpr std::size_t kHeader = 16;  // keeps the block aligned for max_align_t

void* allocate(std::size_t size) {
    char* p = static_cast<char*>(std::malloc(size + kHeader));
    if (p == nullptr) return nullptr;
    *reinterpret_cast<std::size_t*>(p) = size;
    g_live_bytes += static_cast<long long>(size);
    if (g_live_bytes > g_peak_bytes) g_peak_bytes = g_live_bytes;
    return p + kHeader;
}

void* allocate_or_throw(std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void release(void* p) {
    if (p == nullptr) return;
    char* block = static_cast<char*>(p) - kHeader;
    g_live_bytes -= static_cast<long long>(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t n) { return allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocate_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
