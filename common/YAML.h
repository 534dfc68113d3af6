// YAML parsing wrapper: the one entry point through which the program parses YAML. Every error the
// YAML library raises while parsing becomes an Error and an absent result, so a broken file is
// reported instead of ending the process.
#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string_view>

class Error;

// Parses a whole document. The text and the file name are only read; the file name is used in
// error locations. On failure the message ("<file>:<line>:<column>: ERROR: [parse] ..." for syntax
// errors, "ERROR: [basic] ..." for the others) goes into the Error, which may be null, and nothing
// is logged here.
//
// The resolve flag asks for anchors and aliases to be resolved. The YAML library always resolves
// them (an alias is the anchored node itself), so the flag changes nothing; it is kept for the
// callers, which say what they need.
//
// Code that reads the returned tree catches the library's conversion errors (YAML::Exception) at
// its own call: a value of the wrong kind must not end the process.
std::optional<YAML::Node> ParseYAMLFromString(std::string_view yaml, std::string_view file_name, Error* error,
	bool resolve_references);
