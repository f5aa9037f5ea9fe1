/*
 * Refuses the idb command with an error message and -1, ignoring its arguments.
 */
#include "cli/commands.h"
#include "util/console.h"

int idb_command(int, char**)
{
    say("Error:the idb command is not available yet");
    return -1;
}
