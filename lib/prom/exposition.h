#pragma once

// The exposition of gathered families: one format, one compression, written in chunks.

#include <vector>

#include "prom/byte_sink.h"
#include "prom/family.h"
#include "prom/format.h"

namespace sg::prom {

/// Writes `families` in `format` through `encoding` into `out`. Returns false as soon as a
/// write fails.
bool WriteFamilies(const std::vector<Family>& families, Format format, Encoding encoding,
                   ByteSink& out);

}  // namespace sg::prom
