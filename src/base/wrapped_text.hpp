#pragma once

#include <cstddef>
#include <string>

// A note for a person to read on a terminal: "  - " and its words, wrapped at
// width columns under the dash.
std::string wrappedNote(const std::string& note, std::size_t width = 100);
