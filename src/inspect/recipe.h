// SPDX-License-Identifier: MIT
#pragma once

// The recipe of a loader image: the entry files, the parameter files its
// new-idblock heads need, and a rebuild.sh that packs the same image again,
// byte for byte, with vorlink pack; or why no command line of vorlink pack
// gives this image. Nothing is written here.

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/report.h"

namespace inspect {

inline constexpr const char* kRecipeScript = "rebuild.sh";

// One file of the recipe: an entry file, a parameter file or the script.
struct Planned {
    std::string relative;             // path inside the recipe's directory
    const Entry* entry = nullptr;     // its data, unscrambled, when an entry file
    std::vector<std::uint8_t> bytes;  // else its content
};

struct Recipe {
    std::vector<Problem> problems;     // a broken image's problems, which keep it from being rebuilt
    std::vector<std::string> reasons;  // why a sound image cannot be rebuilt
                                       // (either of the two: nothing else)
    std::vector<Planned> files;        // rebuild.sh last
    std::string script;                // rebuild.sh
    std::vector<std::string> packArgs; // the words it gives vorlink after "pack", up to "-o"
};

// The recipe of the image of report; imageName is how rebuild.sh's comment
// names it (escaped there).
Recipe plan_recipe(const Report& report, const std::string& imageName);

}  // namespace inspect
