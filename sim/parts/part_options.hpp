// Reading a part's --attach options, with errors worded for the user.
//
// Every helper throws std::invalid_argument naming the part and the key, so
// that "--attach compass:cal=P0.40" tells the person exactly what is wrong.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "parts/part.hpp"

namespace sim::part_options {

// Rejects any key not in `allowed`.
void check_keys(std::string_view part, const PartOptions& options,
                std::initializer_list<std::string_view> allowed);

// A port-0 pin named like "P0.13"; `required` keys must be present.
unsigned pin(std::string_view part, const PartOptions& options, const std::string& key);
std::optional<unsigned> optional_pin(std::string_view part, const PartOptions& options,
                                     const std::string& key);

// "0" or "1"; `fallback` when the key is absent.
bool flag(std::string_view part, const PartOptions& options, const std::string& key, bool fallback);

}  // namespace sim::part_options
