// SPDX-License-Identifier: MIT
#include "support/pack_inputs.h"

namespace vt {

PackInputBytes write_pack_inputs(const fs::path& dir, const PackInputs& inputs, std::uint32_t seed)
{
    PackInputBytes bytes{pattern(3000, seed), pattern(inputs.usbLength, seed + 1), pattern(5000, seed + 2),
                         pattern(inputs.bootLength, seed + 3)};
    const auto put = [&](const std::string& name, const Bytes& data) {
        const fs::path path = dir / name;
        fs::create_directories(path.parent_path());
        write_bytes(path, data);
    };
    put("ddr.bin", bytes.ddr);
    put("usb.bin", bytes.usb);
    put(inputs.dataName, bytes.data);
    put(inputs.bootName, bytes.boot);
    return bytes;
}

}  // namespace vt
