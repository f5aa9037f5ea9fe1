#include "loader/head_entries.h"

#include "util/console.h"
#include "util/host.h"

HeadFiles::~HeadFiles()
{
    for (const std::string& path : m_paths) remove_file(path);
}

int add_head_entries(std::vector<std::string>&, const std::vector<std::string>&, std::vector<std::string>&,
                     bool, unsigned int*, unsigned int*, unsigned int*, HeadFiles&)
{
    say("failed to create usbhead.bin for new idb");
    return -11;
}
