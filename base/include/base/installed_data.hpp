#pragma once
// Where an installed program finds the data it ships with (profiles, catalog): share/kivo in the
// prefix whose bin folder holds it, where the install puts that data.
#include <filesystem>

namespace base {

// <prefix>/bin/kivo gives <prefix>/share/kivo.
std::filesystem::path installed_data_dir_of(const std::filesystem::path& executable);
// installed_data_dir_of the running program; empty when /proc/self/exe cannot be read.
std::filesystem::path installed_data_dir();

}  // namespace base
