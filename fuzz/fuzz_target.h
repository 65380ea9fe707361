#pragma once

#include <cstddef>
#include <cstdint>

// The entry points of a fuzz target, as libFuzzer calls them and as the
// corpus replay (replay_main.cpp) calls them in the builds without it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional: once, before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
