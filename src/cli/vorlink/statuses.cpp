// SPDX-License-Identifier: MIT
#include "cli/vorlink/statuses.h"

namespace vorlink_cli {

int status_of(Command command, const Failure& failure)
{
    switch (command) {
    case Command::pack:
        // The output is checked against the inputs before the packer runs.
        if (failure.kind == Fail::kOutputIsInput) return status::pack::kOutputIsInput;
        if (failure.kind == Fail::kOutputIsDisk || failure.kind == Fail::kOutputInDev) {
            return status::pack::kOutputRefused;
        }
        return loader::pack_status(failure);
    case Command::configIdb:
        return status::config::kIdbFailed;
    case Command::unpack:
        if (failure.kind == Fail::kImageBad || failure.kind == Fail::kEntriesTooLarge) return status::unpack::kBadImage;
        return status::unpack::kReadFailed;
    case Command::idbFromLoader:
        return status::idb::kFromLoader;
    case Command::idbNew:
        return status::idb::kNew;
    case Command::idbLegacy:
        return status::idb::kLegacy;
    }
    return status::kStopped;
}

}  // namespace vorlink_cli
