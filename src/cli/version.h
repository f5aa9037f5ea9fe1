// SPDX-License-Identifier: MIT
#pragma once

// The tools' version, "MAJOR.MINOR": the CMake project's version, handed to
// the build as VORLINK_VERSION; nothing else spells it.
#ifndef VORLINK_VERSION
#error "VORLINK_VERSION is defined by the build (the CMake project version)"
#endif
