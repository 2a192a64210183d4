// The view's page: HTML with its script and styles inline, bundled from web/
// at build time and built into the binary (the generated view_page.cpp).
#pragma once

#include <cstddef>

namespace sim::view {

extern const char kPage[];
extern const std::size_t kPageSize;

}  // namespace sim::view
