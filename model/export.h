#pragma once

// Marks the classes and functions that hosts may use. Everything else in the
// library is compiled with hidden visibility.
#if defined(__GNUC__)
#define NORVANE_API __attribute__((visibility("default")))
#else
#define NORVANE_API
#endif
