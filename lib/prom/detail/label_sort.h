#pragma once

// Private to the metrics library: the order of the samples within a family, the costliest step
// of a gather after the checks.

#include <string_view>
#include <vector>

#include "prom/metric.h"

namespace sg::prom::detail {

/// Compares two label values as SortByLabelValues does: byte by byte as unsigned, a prefix
/// first. Negative, zero or positive as `a` comes before, is equal to or comes after `b`.
int CompareLabelValues(std::string_view a, std::string_view b);

/// The order of SortByLabelValues: true when `a` comes before `b`. Neither comes before the other
/// when they have the same label values in label-name order, whatever their label names.
bool LessByLabelValues(const ConstMetric& a, const ConstMetric& b);

/// Sorts the samples of one family by their label values, in label-name order, comparing bytes
/// as unsigned; samples with fewer label values first.
void SortByLabelValues(std::vector<ConstMetric>& metrics);

}  // namespace sg::prom::detail
