/*
 * The tool's version as dotted text, fixed at compile time.
 */
#pragma once
inline constexpr const char* TOOL_VERSION = "1.6.16.10";
