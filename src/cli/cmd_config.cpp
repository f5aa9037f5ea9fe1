#include "cli/commands.h"
#include "util/console.h"

int config_pack(const std::string&)
{
    say("Error:the configuration-file pack is not available yet");
    return -1;
}
