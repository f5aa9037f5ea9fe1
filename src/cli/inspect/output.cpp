// SPDX-License-Identifier: MIT
#include "cli/inspect/output.h"

#include <cerrno>

// Refuses a path that names the input, then passes the work to the shared writer; open comes
// first, commit last. A failure that left errno at 0 becomes EIO, so 0 means success alone.
int InspectOutput::open(const std::string& path, const InputFile* input, LinkAtPath links)
{
    if (input != nullptr) {
        InputSet inputs;
        inputs.add(*input);
        if (inputs.holds(path)) return EINVAL;
    }
    if (m_out.open(path, links)) return 0;
    return errno != 0 ? errno : EIO;
}

int InspectOutput::commit()
{
    if (m_out.commit()) return 0;
    return errno != 0 ? errno : EIO;
}
