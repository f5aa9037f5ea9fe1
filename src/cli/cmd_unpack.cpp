#include "cli/commands.h"
#include "util/console.h"

int unpack_command(int, char**)
{
    say("Error:the unpack command is not available yet");
    return -1;
}
