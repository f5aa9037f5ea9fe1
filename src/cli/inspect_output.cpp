/*
 * Opens and commits an output, turning failures into errno values, or EIO where errno is 0.
 */
#include "cli/inspect_output.h"

#include <sys/stat.h>

#include <cerrno>

bool same_file(const std::string& path, const InputFile& input)
{
    struct stat st {};
    // stat follows links, so a symbolic link to the input also matches; a missing path does not.
    return stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == input.device() &&
           static_cast<std::uint64_t>(st.st_ino) == input.inode();
}

int InspectOutput::open(const std::string& path, const InputFile* input)
{
    if (input != nullptr && same_file(path, *input)) return EINVAL;
    if (m_out.open(path)) return 0;
    return errno != 0 ? errno : EIO;
}

int InspectOutput::commit()
{
    if (m_out.commit()) return 0;
    return errno != 0 ? errno : EIO;
}
