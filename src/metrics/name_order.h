#pragma once

// The byte order of names, the order in which the gather sorts the samples of a family, found
// without comparing most names as texts.

#include <cstdint>
#include <string_view>
#include <vector>

namespace sg::metrics {

/// The positions of `names`, in the byte order of the names; equal names keep their order
/// among themselves (a stable sort). The views must stay valid during the call only.
std::vector<uint32_t> StableByteOrder(const std::vector<std::string_view>& names);

}  // namespace sg::metrics
