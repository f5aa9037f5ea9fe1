#pragma once

// The script of vorlink-inspect recipe, apart from the files it writes: for
// the fuzz target that checks that nothing from an image escapes into it.

#include <string>
#include <vector>

#include "cli/inspect_report.h"

namespace inspect {

struct RecipeScript {
    std::vector<std::string> reasons;    // why the image cannot be rebuilt; else empty
    std::string text;                    // rebuild.sh
    std::vector<std::string> packArgs;   // the words it gives vorlink after "pack", up to "-o"
};

// rebuild.sh for the image of report, shown in its comment as imageName.
RecipeScript recipe_script(const Report& report, const std::string& imageName);

}  // namespace inspect
