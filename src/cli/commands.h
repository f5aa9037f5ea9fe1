#pragma once

// The front end: dispatch on the first argument and the four jobs. Every
// handler returns the status of the run (0 or a negative code).

#include <string>

// The whole run: banner, choice of the job, its status.
int vorlink_main(int argc, char** argv);

// Option-driven commands; argv[1] is the command word.
int pack_command(int argc, char** argv);
int unpack_command(int argc, char** argv);
int idb_command(int argc, char** argv);

// The configuration-file pack, driven by the INI file at path.
int config_pack(const std::string& path);

// Help texts.
void usage();
void pack_usage();
void unpack_usage();
void idb_usage();
