#include "cli/params.h"

#include <cerrno>
#include <vector>

#include "util/console.h"
#include "util/file.h"
#include "util/le.h"

bool fill_buffer_from_file(const std::string& path, unsigned char* buffer, std::uint32_t capacity)
{
    UniqueFile f = open_file(path, "rb");
    if (!f) {
        say("Error:open " + path + " failed,err=" + std::to_string(errno));
        return false;
    }
    const std::optional<std::uint64_t> length = stream_length(f.get());
    if (!length) {
        say("Error:open " + path + " failed,err=" + std::to_string(errno));
        return false;
    }
    if (*length > capacity) {
        say("Error:read " + path + "failed,buffer is not enough");
        return false;
    }
    if (!read_all(f.get(), buffer, static_cast<std::size_t>(*length))) {
        say("Error:read " + path + " failed,err=" + std::to_string(errno));
        return false;
    }
    return true;
}

bool fill_buffer_from_file(const std::string& path, unsigned int* words, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count * 4);
    for (std::size_t i = 0; i < count; ++i) put_le32(&bytes[4 * i], words[i]);
    if (!fill_buffer_from_file(path, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) words[i] = get_le32(&bytes[4 * i]);
    return true;
}
