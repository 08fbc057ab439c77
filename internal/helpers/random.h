#pragma once
#include <cstddef>
#include <string>

namespace quorvalent::helpers {

// n characters drawn uniformly from a-z, A-Z, 0-9 (the random part of a stored image name).
// Each thread draws from its own generator, seeded once from the kernel's random source, so
// names made at the same instant, on any thread, do not repeat in practice.
std::string GenerateRandomString(std::size_t n);

}  // namespace quorvalent::helpers
