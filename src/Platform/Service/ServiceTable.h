// The table file of installed services, written only by the manager.
#pragma once

#include "Platform/Service/Service.h"

#include <string>
#include <vector>

namespace kivora::platform {

std::string serviceTablePath(const std::string& root);
// A missing file is an empty table. False with *error (EPROTO for a damaged
// file) when the file cannot be read whole.
bool loadServiceTable(const std::string& path, std::vector<ServiceConfig>* table, int* error);
// Writes a new file beside the old one and renames it over, so a reader sees
// the old table or the new one, never half of one.
bool saveServiceTable(const std::string& path, const std::vector<ServiceConfig>& table,
                      int* error);

}  // namespace kivora::platform
