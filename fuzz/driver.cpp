// The libFuzzer driver of one entry of targets.h; QV_FUZZ_ENTRY names the entry (fuzz.cmake).
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return quorvalent::fuzz::QV_FUZZ_ENTRY(data, size);
}
